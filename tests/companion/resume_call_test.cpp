// The card's report follow-up against the fake service, on a manual clock
// the test moves a second at a time while the task waits: the 15 s poll,
// three unreachable answers in a row, the 30-minute limit, the combination
// of the two follow-up answers, at most five items and `more`, and the task
// ending once its card is gone. The item readers as tables.
#include "companion/resume_call.h"

#include "fake_service/fake_service.h"
#include "fake_service/session_answers.h"
#include "runtime/json.h"
#include "runtime/runtime.h"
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
using resume::CallFollowUp;
using namespace resume::follow_up;
using std::chrono::seconds;
using FollowUpItemList = std::vector<resume::FollowUpItem>;

constexpr const char* resume_call_target = "tessaril_desktop_lib::resume_call";
constexpr const char* resume_summaries = "/v1/meeting-sessions/m-1/summaries";
const std::string link = "/post-meeting/m-1";

Answer report(const std::string& state) {
  return Answer::json(200, std::string(R"({"availability":{"state":")") + state + R"("},"summaries":[]})");
}

std::string task_json(const std::string& session, const std::string& status, const std::string& text, int line) {
  return R"({"session_id":")" + session + R"(","status":")" + status + R"(","text":")" + text +
         R"(","source_sequence":)" + std::to_string(line) + "}";
}
std::string relay_json(const std::string& session, const std::string& kind, const std::string& title) {
  return R"({"status":"open","kind":")" + kind + R"(","title":")" + title +
         R"(","detail":"More","source":{"session_id":")" + session + R"(","quote":"said","sequence":3}})";
}

class FollowUp : public ::testing::Test {
 protected:
  FollowUp() {
    service.set_observer([this](const fake::Request& r) {
      std::lock_guard lock(mutex);
      asked.push_back({r.path, io.clock.now()});
    });
    store_card(1);
  }
  void store_card(std::uint64_t id) {
    resume::PendingCard card;
    card.card_id = id;
    card.windows = {{"gedit", "Notes", 1, 2}};
    card.back = {false};
    card.call = Preparing{link};
    desk.store(card);
  }
  void start(std::uint64_t card_id = 1, std::string meeting = "m-1") {
    began = io.clock.now();
    done = std::make_shared<std::atomic<bool>>(false);
    resume_call::FollowLinks links{net::NetContext{rt.blocking(), &io.clock}, &desk};
    boost::asio::co_spawn(io.io,
                          run(resume_call::follow_report(links, std::move(meeting), service.origin(), "token-1", 15s,
                                                         card_id),
                              done),
                          boost::asio::detached);
    io.settle();
  }
  static boost::asio::awaitable<void> run(boost::asio::awaitable<void> task, std::shared_ptr<std::atomic<bool>> done) {
    co_await std::move(task);
    *done = true;
  }
  bool settled() {
    return eventually([&] {
      io.settle();
      return *done || io.clock.pending_waits() >= 1;
    }, 10s);
  }
  void run_for(seconds limit) {
    const auto until = io.clock.now() + limit;
    while (io.clock.now() < until) {
      ASSERT_TRUE(settled()) << "the task neither waits nor ended";
      if (*done) return;
      io.advance(1s);
    }
    ASSERT_TRUE(settled());
  }
  std::vector<long> asked_at(const std::string& path) {
    std::lock_guard lock(mutex);
    std::vector<long> out;
    for (const auto& a : asked)
      if (a.path == path) out.push_back(std::chrono::duration_cast<seconds>(a.at - began).count());
    return out;
  }
  std::optional<CallFollowUp> section() {
    auto card = desk.copy();
    return card ? std::optional(card->call) : std::nullopt;
  }

  struct Asked {
    std::string path;
    runtime::MonoTime at;
  };
  fake::FakeService service;
  IoFixture io;
  runtime::Runtime rt{1, 2};
  resume::CardDesk desk;
  std::mutex mutex;
  std::vector<Asked> asked;
  runtime::MonoTime began{};
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  LogCapture logs;
};

TEST_F(FollowUp, AReportAlreadyWrittenIsReadAtOnce) {
  service.on("GET", resume_summaries, report("ready"));
  service.on("GET", "/v1/tasks",
             Answer::json(200, R"({"unreadable_meetings":0,"tasks":[)" + task_json("m-1", "todo", "Send the deck", 42) +
                                   "," + task_json("m-2", "todo", "Another meeting's", 1) + "]}"));
  service.on("GET", "/v1/meeting-relay", Answer::json(200, R"({"items":[)" + relay_json("m-1", "answer", "Q?") + "]}"));
  start();
  run_for(5s);
  ASSERT_TRUE(*done);
  EXPECT_EQ(asked_at(resume_summaries), (std::vector<long>{0}));
  EXPECT_EQ(asked_at("/v1/tasks"), (std::vector<long>{0}));
  const auto expected = CallFollowUp(
      Ready{link,
            {{"task", "To do", "Send the deck", std::nullopt, std::nullopt, link + "?tab=transcript&line=42"},
             {"answer", "Earlier question", "Q?", std::string("More"), std::string("said"), link + "?tab=transcript&line=3"}},
            0,
            false});
  EXPECT_EQ(section(), expected);
  EXPECT_TRUE(logs.contains(resume_call_target, "info", "resume: the call's report: read"));
}

TEST_F(FollowUp, PollsEveryFifteenSecondsWhileTheReportIsWritten) {
  service.on_sequence("GET", resume_summaries,
                      {report("processing"), Answer::close(), Answer::close(), report("processing"),
                       report("nothing_captured")});
  start();
  run_for(120s);
  ASSERT_TRUE(*done);
  // An unreachable answer between two "not yet" answers only costs one poll (the
  // HTTP client itself asks a dropped connection's request once more at once).
  EXPECT_EQ(asked_at(resume_summaries), (std::vector<long>{0, 15, 15, 30, 45}));
  EXPECT_EQ(section(), CallFollowUp(NoReport{link, "Nothing was recorded, so there is no report."}));
  EXPECT_TRUE(logs.contains(resume_call_target, "info", "resume: the call's report: none is coming"));
}

TEST_F(FollowUp, ThreeUnreachableInARowFail) {
  service.on("GET", resume_summaries, Answer::close());
  start();
  run_for(120s);
  ASSERT_TRUE(*done);
  EXPECT_EQ(asked_at(resume_summaries), (std::vector<long>{0, 15, 30}));
  EXPECT_EQ(section(), CallFollowUp(Failed{link}));
  EXPECT_TRUE(logs.contains(resume_call_target, "info", "resume: the call's report: could not be read"));
}

TEST_F(FollowUp, ASignOutOrARefusalFailsAtOnce) {
  for (unsigned status : {401u, 500u}) {
    store_card(1);
    service.on("GET", resume_summaries, Answer::json(status, R"({"detail":"no"})"));
    start();
    run_for(5s);
    ASSERT_TRUE(*done) << status;
    EXPECT_EQ(section(), CallFollowUp(Failed{link})) << status;
  }
}

TEST_F(FollowUp, StillBeingWrittenAfterHalfAnHourIsLeftPreparing) {
  service.on("GET", resume_summaries, report("processing"));
  start();
  run_for(1900s);
  ASSERT_TRUE(*done);
  const auto times = asked_at(resume_summaries);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.back(), 1800);
  EXPECT_EQ(times.size(), 121u);
  EXPECT_EQ(section(), CallFollowUp(Preparing{link}));
  EXPECT_TRUE(logs.contains(resume_call_target, "info", "resume: the call's report is taking long; no longer followed"));
}

TEST_F(FollowUp, EndsAtItsNextPublishOnceTheCardWent) {
  service.on("GET", resume_summaries, report("processing"));
  start();
  run_for(5s);
  desk.forget_card(1);
  store_card(2);  // the next card: another task's
  run_for(30s);
  ASSERT_TRUE(*done);
  EXPECT_EQ(section(), CallFollowUp(Preparing{link}));  // the new card untouched
  EXPECT_TRUE(logs.contains(resume_call_target, "info", "resume: the card went; its call's report is no longer followed"));
}

TEST_F(FollowUp, NotAMeetingIdIsNotFollowed) {
  start(1, "not/an id");
  run_for(2s);
  EXPECT_TRUE(*done);
  EXPECT_TRUE(asked_at(resume_summaries).empty());
  EXPECT_EQ(section(), CallFollowUp(Preparing{link}));
}

// The two follow-up answers combined, with the fake answering each as the row says.
TEST_F(FollowUp, TheTwoAnswersCombined) {
  const std::string tasks_ok =
      R"({"unreadable_meetings":0,"tasks":[)" + task_json("m-1", "in_progress", "T1", 1) + "]}";
  const std::string relay_ok = R"({"items":[)" + relay_json("m-1", "change", "R1") + "]}";
  const FollowUpItemList t1{{"task", "In progress", "T1", std::nullopt, std::nullopt, link + "?tab=transcript&line=1"}};
  const FollowUpItemList r1{{"change", "Coming meeting", "R1", std::string("More"), std::string("said"),
                             link + "?tab=transcript&line=3"}};
  FollowUpItemList both = t1;
  both.insert(both.end(), r1.begin(), r1.end());
  std::string seven_tasks = R"({"tasks":[)";
  for (int i = 0; i < 7; ++i) seven_tasks += (i ? "," : "") + task_json("m-1", "suggested", "S" + std::to_string(i), i);
  seven_tasks += "]}";
  FollowUpItemList five;
  for (int i = 0; i < 5; ++i)
    five.push_back({"task", "Suggested", "S" + std::to_string(i), std::nullopt, std::nullopt,
                    link + "?tab=transcript&line=" + std::to_string(i)});

  struct Row {
    const char* name;
    Answer tasks, relay;
    CallFollowUp section;
  };
  const std::vector<Row> rows = {
      {"both read", Answer::json(200, tasks_ok), Answer::json(200, relay_ok), Ready{link, both, 0, false}},
      {"no follow-up items (404)", Answer::json(200, tasks_ok), Answer::json(404, R"({"detail":"Not Found"})"),
       Ready{link, t1, 0, false}},
      {"follow-up items refused", Answer::json(200, tasks_ok), Answer::json(500, "{}"), Ready{link, t1, 0, true}},
      {"follow-up items not JSON", Answer::json(200, tasks_ok), Answer::json(200, "<html>"),
       Ready{link, t1, 0, true}},
      {"tasks of unreadable meetings", Answer::json(200, R"({"unreadable_meetings":2,"tasks":[]})"),
       Answer::json(200, relay_ok), Ready{link, r1, 0, true}},
      {"tasks without a list", Answer::json(200, R"({"tasks":{}})"), Answer::json(404, "{}"), Failed{link}},
      {"both unread", Answer::json(500, "{}"), Answer::json(200, R"({"items":null})"), Failed{link}},
      {"seven items: five and more", Answer::json(200, seven_tasks), Answer::json(200, relay_ok),
       Ready{link, five, 3, false}},
  };
  for (const auto& row : rows) {
    store_card(1);
    service.on("GET", resume_summaries, report("ready"));
    service.on("GET", "/v1/tasks", row.tasks);
    service.on("GET", "/v1/meeting-relay", row.relay);
    start();
    run_for(5s);
    ASSERT_TRUE(*done) << row.name;
    EXPECT_EQ(section(), row.section) << row.name;
  }
}

TEST(FollowUpReaders, TasksAndItemsLeftOutOrRead) {
  using json::Json;
  struct TaskRow {
    const char* json;
    std::optional<std::string> label;
  };
  const TaskRow tasks[] = {
      {R"({"status":"todo","text":"a"})", "To do"},          {R"({"status":"open","text":"a"})", "To do"},
      {R"({"status":"in_progress","text":"a"})", "In progress"}, {R"({"status":"suggested","text":"a"})", "Suggested"},
      {R"({"status":"done","text":"a"})", std::nullopt},     {R"({"status":"todo","text":"   "})", std::nullopt},
      {R"({"status":"todo","text":3})", std::nullopt},       {R"({"status":null,"text":"a"})", std::nullopt},
  };
  for (const auto& row : tasks) {
    auto item = resume_call::read_task(Json::parse(row.json), link);
    EXPECT_EQ(item ? std::optional<std::string>(std::string(item->label)) : std::nullopt, row.label) << row.json;
  }
  const char* left_out[] = {
      R"({"status":"closed","kind":"change","title":"t","source":{"session_id":"m-1"}})",
      R"({"status":"open","kind":"change","title":"t","source":{"session_id":"m-2"}})",
      R"({"status":"open","kind":"other","title":"t","source":{"session_id":"m-1"}})",
      R"({"status":"open","kind":"change","title":" ","source":{"session_id":"m-1"}})",
      R"({"status":"open","kind":"change","title":"t"})",
      R"({"status":"open","kind":"change","title":"t","source":"m-1"})",
  };
  for (const char* item : left_out)
    EXPECT_EQ(resume_call::read_relay_item(Json::parse(item), "m-1", link), std::nullopt) << item;

  EXPECT_EQ(resume_call::item_link(link, Json(42)), link + "?tab=transcript&line=42");
  EXPECT_EQ(resume_call::item_link(link, Json(0)), link + "?tab=transcript&line=0");
  for (const char* other : {"-1", "1.5", "\"7\"", "null", "9223372036854775808"})
    EXPECT_EQ(resume_call::item_link(link, Json::parse(other)), link) << other;

  const std::string two_hundred(200, 'x');
  EXPECT_EQ(resume_call::read_text(Json("  " + two_hundred + " ")), two_hundred);
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "\xC3\xA9";  // 250 characters of two bytes
  auto clipped = resume_call::read_text(Json(long_text));
  ASSERT_TRUE(clipped);
  EXPECT_EQ(*clipped, long_text.substr(0, 400) + "\u2026");

  EXPECT_EQ(resume_call::no_report_reason("daily_cap"), "Your plan's limit left this report out.");
  EXPECT_EQ(resume_call::no_report_reason("Daily_cap"), "There is no report for this call.");
  EXPECT_EQ(resume_call::no_report_reason("heard_almost_nothing"), "Too little was said for a report.");
}

}  // namespace
}  // namespace tessaril::test
