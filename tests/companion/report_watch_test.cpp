// The report watcher against the fake service, on a manual clock that the
// test moves a second at a time while the watch waits: when it asks, and each
// way a watch ends.
#include "companion/reports.h"

#include "app/settings.h"
#include "fake_service/fake_service.h"
#include "fake_service/session_answers.h"
#include "runtime/runtime.h"
#include "support/app_state_fixture.h"
#include "support/eventually.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <mutex>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using std::chrono::seconds;

constexpr const char* report_watch_target = "tessaril_desktop_lib::reports";

TEST(ReportWaits, GrowAfterTheEndAndNeverPassAMinute) {
  struct Row {
    std::uint32_t attempt;
    seconds wait;
  };
  const Row rows[] = {{0, 20s},  {1, 15s},  {2, 15s},  {3, 30s},  {4, 30s},         {5, 60s},
                      {6, 60s},  {7, 60s},  {10, 60s}, {64, 60s}, {65, 60s}, {UINT32_MAX, 60s}};
  for (const auto& row : rows) EXPECT_EQ(reports::wait_for(row.attempt), row.wait) << row.attempt;
}

TEST(MeetingStatus, OnlyCompletedOrArchivedExactlyIsAnEnd) {
  struct Row {
    const char* body;
    bool ended;
  };
  const Row rows[] = {{R"({"status":"completed"})", true},  {R"({"id":"m-1","status":"archived"})", true},
                      {R"({"status":"Completed"})", false}, {R"({"status":"live"})", false},
                      {R"({"status":null})", false},        {R"({"state":"completed"})", false},
                      {R"(["completed"])", false},          {"completed", false},
                      {"", false}};
  for (const auto& row : rows) EXPECT_EQ(reports::meeting_has_ended(row.body), row.ended) << row.body;
}

// A recorder's report watch of one meeting, and what it reaches: the fake
// service (its meetings' states scripted by the test), the sign-in
// generation, the application state with its token, and the recorder's channel.
class ReportWatching : public ::testing::Test {
 protected:
  ReportWatching() {
    fake::serve_reports(service, meetings);
    service.set_observer([this](const fake::Request& r) {
      std::lock_guard lock(mutex);
      asked.push_back({r.path, io.clock.now()});
      if (on_request) on_request(r);
    });
    app.state->settings.change([&](app::Settings& s) { s.app_origin = service.origin(); });
  }

  struct Asked {
    std::string path;
    runtime::MonoTime at;
  };

  recorder::ReportWatch watch(const std::string& id, bool ended) {
    return recorder::ReportWatch{service.origin(), app.state.get(), generation.subscribe(), generation.get(), id,
                                 ended, io.clock.now()};
  }
  // Starts a watch; `done` then tells whether this one has ended.
  void start(recorder::ReportWatch w) {
    began = io.clock.now();
    last = std::make_shared<std::atomic<bool>>(false);
    ++running;
    boost::asio::co_spawn(io.io, run(reports::watch_report(std::move(w), links()), last, &running),
                          boost::asio::detached);
    io.settle();
  }
  static boost::asio::awaitable<void> run(boost::asio::awaitable<void> watching, std::shared_ptr<std::atomic<bool>> done,
                                          std::atomic<int>* running) {
    co_await std::move(watching);
    *done = true;
    --*running;
  }
  bool done() const { return last && *last; }
  // Ends every watch still running (a sign-in change), so the next one is alone.
  void end_running() {
    app::signal_sign_in_changed(generation);
    ASSERT_TRUE(eventually([&] {
      io.settle();
      return running == 0;
    }, 10s));
  }
  std::size_t asked_count_locked() const { return asked.size(); }
  // Runs on the fake's thread for every request, before it is answered, with the requests so far.
  void when_asked(std::function<void(const fake::Request&)> fn) {
    std::lock_guard lock(mutex);
    on_request = std::move(fn);
  }
  void forget_asked() {
    std::lock_guard lock(mutex);
    asked.clear();
  }
  reports::WatchLinks links() { return {net::NetContext{rt.blocking(), &io.clock}, app.sender}; }

  // Lets the watches reach their next wait or their end (their requests are
  // answered in real time); false when they did neither.
  bool settled() {
    return eventually([&] {
      io.settle();
      return done() || (running > 0 && io.clock.pending_waits() >= static_cast<std::size_t>(running.load()));
    }, 10s);
  }
  // Moves the clock a second at a time while the watch waits, until it ends
  // or `limit` has passed.
  void run_for(seconds limit) {
    const auto until = io.clock.now() + limit;
    while (io.clock.now() < until) {
      ASSERT_TRUE(settled()) << "the watch neither waits nor ended";
      if (done()) return;
      io.advance(1s);
    }
    ASSERT_TRUE(settled());
  }
  // When each request to the path came, in seconds since the watch began.
  std::vector<long> asked_at(const std::string& path) {
    std::lock_guard lock(mutex);
    std::vector<long> out;
    for (const auto& a : asked)
      if (a.path == path) out.push_back(std::chrono::duration_cast<seconds>(a.at - began).count());
    return out;
  }
  std::size_t requests() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
  // The ReportReady the recorder would take, if one came.
  std::optional<recorder::request::ReportReady> told() {
    io.settle();
    auto got = app.requests.try_receive();
    if (!got) return std::nullopt;
    auto* ready = std::get_if<recorder::request::ReportReady>(&*got);
    return ready ? std::optional(*ready) : std::nullopt;
  }
  bool stopped(const std::string& id, const std::string& why) {
    return logs.contains(report_watch_target, "info", "the report watch for session " + id + " stopped: " + why);
  }

  fake::FakeService service;
  std::shared_ptr<fake::MeetingReports> meetings = std::make_shared<fake::MeetingReports>();
  IoFixture io;
  runtime::Runtime rt{1, 2};  // the HTTP client's blocking pool
  AppStateFixture app{io.io.get_executor(), std::string("token-1")};
  app::SignInGeneration generation{3};
  std::mutex mutex;
  std::vector<Asked> asked;
  std::function<void(const fake::Request&)> on_request;  // on the fake's thread, before it answers
  runtime::MonoTime began{};
  std::shared_ptr<std::atomic<bool>> last;  // whether the last watch started has ended
  std::atomic<int> running{0};
  LogCapture logs;
};

constexpr const char* report_summaries = "/v1/meeting-sessions/m-1/summaries";
constexpr const char* status = "/v1/meeting-sessions/m-1";

TEST_F(ReportWatching, AfterTheEndItAsksWithGrowingWaitsUntilTheReportIsReady) {
  when_asked([this](const fake::Request&) {
    if (asked_count_locked() == 7) meetings->set_report("m-1", "ready");
  });
  start(watch("m-1", true));
  run_for(600s);
  EXPECT_EQ(asked_at(report_summaries), (std::vector<long>{20, 35, 50, 80, 110, 170, 230}));
  EXPECT_TRUE(done());
  EXPECT_TRUE(logs.contains(report_watch_target, "info", "the report of session m-1 is ready"));
  const auto ready = told();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->meeting_id, "m-1");
  EXPECT_EQ(ready->generation, 3u);
  const auto sent = service.requests_to("GET", report_summaries);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(sent[0].query, "summary_type=full_summary");
}

TEST_F(ReportWatching, AnEndNotConfirmedIsAskedForEveryMinuteUntilTheMeetingIsCompletedOrArchived) {
  for (const char* word : {"completed", "archived"}) {
    SCOPED_TRACE(word);
    forget_asked();
    meetings->set_status("m-1", "Completed");  // letter case counts: not ended
    meetings->set_report("m-1", "processing");
    when_asked([this, word](const fake::Request& r) {
      if (r.path == status && asked_count_locked() == 3) meetings->set_status("m-1", word);
      if (r.path == report_summaries) meetings->set_report("m-1", "ready");
    });
    start(watch("m-1", false));
    run_for(600s);
    EXPECT_EQ(asked_at(status), (std::vector<long>{60, 120, 180}));
    EXPECT_EQ(asked_at(report_summaries), (std::vector<long>{200})) << "20 s after the check that saw it ended";
    EXPECT_TRUE(done());
    EXPECT_TRUE(told());
  }
}

TEST_F(ReportWatching, WithoutAReportAnHourAfterTheEndItStops) {
  service.on("GET", report_summaries, Answer::json(503, R"({"detail":"busy"})"));
  start(watch("m-1", true));
  run_for(2h);
  ASSERT_TRUE(done());
  const auto at = asked_at(report_summaries);
  ASSERT_GE(at.size(), 2u);
  EXPECT_GE(at.back(), 3600) << "the last check is the first at or after an hour";
  EXPECT_LT(at[at.size() - 2], 3600);
  EXPECT_TRUE(stopped("m-1", "no report an hour after the end"));
  EXPECT_FALSE(told());
}

TEST_F(ReportWatching, AMeetingThatHasNotEndedAfterSixHoursIsLeftAndOneThatDoesIsWatchedAnHourMore) {
  start(watch("m-1", false));
  run_for(7h);
  ASSERT_TRUE(done());
  auto at = asked_at(status);
  EXPECT_EQ(at.size(), 360u);
  EXPECT_EQ(at.back(), 21600);
  EXPECT_TRUE(stopped("m-1", "the meeting had not ended after six hours"));

  // Completed after five and a half hours: its report is then waited for an hour from that check.
  forget_asked();
  logs.clear();
  when_asked([this](const fake::Request& r) {
    if (r.path == status && asked_count_locked() == 330) meetings->set_status("m-1", "completed");
  });
  start(watch("m-1", false));
  run_for(8h);
  ASSERT_TRUE(done());
  at = asked_at(status);
  ASSERT_EQ(at.size(), 330u);
  EXPECT_EQ(at.back(), 19800);
  const auto reports_at = asked_at(report_summaries);
  ASSERT_FALSE(reports_at.empty());
  EXPECT_EQ(reports_at.front(), 19820);
  EXPECT_GE(reports_at.back(), 19800 + 3600);
  EXPECT_LT(reports_at.back(), 19800 + 3600 + 60);
  EXPECT_TRUE(stopped("m-1", "no report an hour after the end"));
}

TEST_F(ReportWatching, ARefusalStopsItUnlessTheServiceAsksToBeAskedAgain) {
  struct Row {
    unsigned status;
    bool stops;
  };
  const Row rows[] = {{404, true}, {403, true}, {401, true}, {400, true}, {408, false},
                      {429, false}, {500, false}, {503, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    const std::string id = "r-" + std::to_string(row.status);
    service.on("GET", "/v1/meeting-sessions/" + id + "/summaries", Answer::json(row.status, R"({"detail":"no"})"));
    start(watch(id, true));
    run_for(100s);
    EXPECT_EQ(done(), row.stops);
    EXPECT_EQ(stopped(id, "the server refused (" + std::to_string(row.status) + ")"), row.stops);
    end_running();
    // Not ended yet: the status check refuses the same way.
    service.on("GET", "/v1/meeting-sessions/" + id, Answer::json(row.status, R"({"detail":"no"})"));
    logs.clear();
    start(watch(id, false));
    run_for(100s);
    EXPECT_EQ(stopped(id, "the server refused (" + std::to_string(row.status) + ")"), row.stops);
    end_running();
  }
}

TEST_F(ReportWatching, AReportThatWillNotComeStopsIt) {
  meetings->set_report("m-1", "nothing_captured");
  start(watch("m-1", true));
  run_for(100s);
  EXPECT_TRUE(done());
  EXPECT_TRUE(stopped("m-1", "no report is coming (nothing_captured)"));
  EXPECT_EQ(asked_at(report_summaries), std::vector<long>{20});
}

TEST_F(ReportWatching, ASignInChangeEndsItAtOnceDuringAWaitAndDuringACheck) {
  start(watch("m-1", true));
  run_for(25s);  // the first check, then the wait of 15 s
  ASSERT_FALSE(done());
  app::signal_sign_in_changed(generation);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(done()) << "before the wait is over";
  EXPECT_TRUE(stopped("m-1", "the sign-in or the address changed"));

  // During a check whose answer takes long: it does not wait for the answer.
  logs.clear();
  Answer slow = Answer::json(200, R"({"availability":{"state":"processing"}})");
  slow.delay = 5000ms;
  service.on("GET", report_summaries, slow);
  start(watch("m-1", true));
  io.advance(20s);
  ASSERT_TRUE(eventually([&] { return requests() >= 2; }, 5s)) << "the check was sent";
  const auto raised = std::chrono::steady_clock::now();
  app::signal_sign_in_changed(generation);
  ASSERT_TRUE(eventually([&] {
    io.settle();
    return done();
  }, 4s));
  EXPECT_LT(std::chrono::steady_clock::now() - raised, 2s);
  EXPECT_TRUE(stopped("m-1", "the sign-in or the address changed"));
  EXPECT_FALSE(told());
}

TEST_F(ReportWatching, ASignOutOrAnotherPortalAddressEndsItAtTheNextPass) {
  struct Row {
    const char* why;
    std::function<void()> change;
  };
  const Row rows[] = {
      {"signed out", [this] { (void)app::set_token(app.state->token, std::nullopt); }},
      {"another portal", [this] { app.state->settings.change([](app::Settings& s) { s.app_origin = "https://x.test"; }); }}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    (void)app::set_token(app.state->token, std::string("token-1"));
    app.state->settings.change([&](app::Settings& s) { s.app_origin = service.origin(); });
    logs.clear();
    const auto before = requests();
    start(watch("m-1", true));
    row.change();
    run_for(30s);
    EXPECT_TRUE(done());
    EXPECT_EQ(requests(), before) << "nothing was asked";
    EXPECT_TRUE(stopped("m-1", "signed out"));
  }
}

TEST_F(ReportWatching, AnIdThatIsNoMeetingIdIsNotWatched) {
  for (const std::string& id : {std::string(65, 'a'), std::string("m_1"), std::string()}) {
    logs.clear();
    start(watch(id, true));
    EXPECT_TRUE(done());
    EXPECT_TRUE(logs.contains(report_watch_target, "warning", "not a meeting id; its report is not watched"));
  }
  EXPECT_EQ(requests(), 0u);
}

}  // namespace
}  // namespace tessaril::test
