// The account's notetaker taking a recording over, the meeting check that
// follows, the Stop on the notetaker's bar, and the notetaker found after a
// call, against the fake service where the service's answers matter.
#include "recorder/session/handover.h"

#include "fake_service/fake_service.h"
#include "fake_service/session_answers.h"
#include "recorder/session/companions.h"
#include "recorder/calls/notetaker.h"
#include "recorder/notetaker_requests.h"
#include "recorder/session/session.h"
#include "recorder/session/start_request.h"
#include "recorder/calls/waiting_calls.h"
#include "runtime/runtime.h"
#include "service/net/websocket.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using app::RecorderPhase;
using fake::Answer;
using TookOver = stream::stream_event::NotetakerTookOver;

constexpr const char* took_over_text = "Your notetaker took over this meeting.";

struct ReportWatchers final : recorder::CompanionWatchers {
  std::vector<recorder::ReportWatch> reports;
  runtime::TaskHandle watch_slides(boost::asio::any_io_executor ex, recorder::SlidesStart start) override {
    return recorder::builtin_watchers().watch_slides(std::move(ex), std::move(start));
  }
  void watch_report(boost::asio::any_io_executor, recorder::ReportWatch watch) override {
    reports.push_back(std::move(watch));
  }
  std::vector<std::string> followed() const {
    std::vector<std::string> ids;
    for (const auto& r : reports) ids.push_back(r.session_id);
    return ids;
  }
};

// The card's side of a notetaker found after the call: what it was offered.
struct OfferedCard final : recorder::AfterCallCard {
  std::vector<std::pair<std::uint64_t, std::string>> offered;
  void reset_card(recorder::RecorderCore&) override {}
  boost::asio::awaitable<void> open_card(recorder::RecorderCore&, const app::Settings&,
                                         const detect::CallScan&) override {
    co_return;
  }
  void keep_notetaker_after_call(recorder::RecorderCore&, std::uint64_t card, const std::string& session_id) override {
    offered.emplace_back(card, session_id);
  }
};

// A recorder record whose notetaker requests and waiting calls are the real
// ones, with the fake service for its questions; its blocking pool runs only
// when the test runs it, so what the recorder leaves to the pool shows.
class Handover : public ::testing::Test {
 protected:
  Handover() {
    h.set_settings([&](app::Settings& s) { s.app_origin = service.origin(); });
    fake::serve_sessions(service);
    service.on("GET", fake::meeting_sessions_path, Answer::json(200, "{}"));
    auto [sender, receiver] = runtime::make_channel<recorder::RecorderRequest>(h.io.get_executor(), 64);
    const net::NetContext net{rt.blocking(), &h.clock};
    links.emplace(recorder::SessionLinks{net, net::socket_connector(net::socket_settings(net)),
                                         net::socket_connector(net::socket_settings(net)), sender});
    requests = std::move(receiver);
    auto needs = h.needs();
    needs.sessions = &*links;
    needs.watchers = &watchers;
    needs.blocking = pool.get_executor();
    auto fakes = h.routines.routines();
    core = std::make_unique<recorder::RecorderCore>(
        needs,
        recorder::Routines{fakes.detection, fakes.session_start, fakes.session_stop, fakes.start_by_hand, notetaker,
                           fakes.updates, fakes.screen_moments, fakes.reports, waiting_calls, card},
        *h.state);
  }

  // Runs the loop (and the blocking pool while `pool_runs`) until `ready` holds.
  bool until(const std::function<bool()>& ready) {
    return eventually([&] {
      h.settle();
      if (pool_runs) {
        pool.restart();
        pool.poll();
      }
      return ready();
    }, 30s);
  }
  void drive(boost::asio::awaitable<void> task) {
    bool done = false;
    boost::asio::co_spawn(h.io, RecorderHarness::mark_done(std::move(task), &done), boost::asio::detached);
    if (!until([&] { return done; })) throw std::runtime_error("the task did not end");
  }
  void handle(recorder::RecorderRequest request) { drive(recorder::handle_request(*core, std::move(request))); }
  void took_over(TookOver event, const std::string& session = "s-1") {
    handle(recorder::request::SocketEvent{session, stream::StreamEvent(std::move(event))});
  }
  // The next request a task sent the recorder, waiting for it (real time).
  std::optional<recorder::RecorderRequest> next_request(std::chrono::milliseconds limit = 10s) {
    std::optional<recorder::RecorderRequest> got;
    eventually([&] {
      h.settle();
      got = requests.try_receive();
      return got.has_value();
    }, limit);
    return got;
  }
  // Handles the next `count` requests the recorder's tasks send; how many came.
  std::size_t handle_sent(std::size_t count) {
    std::size_t handled = 0;
    for (; handled < count; ++handled) {
      auto r = next_request();
      if (!r) break;
      handle(std::move(*r));
    }
    return handled;
  }
  static detect::DetectedCall zoom() { return {detect::CallApp::zoom, "Zoom has the microphone", std::nullopt, std::nullopt}; }
  // GET /v1/meeting-sessions/{id}, and not what lies below it.
  std::vector<fake::Request> meeting_checks() const {
    const std::string prefix = "/v1/meeting-sessions/";
    std::vector<fake::Request> out;
    for (auto& r : service.requests())
      if (r.method == "GET" && r.path.rfind(prefix, 0) == 0 && r.path.find('/', prefix.size()) == std::string::npos)
        out.push_back(r);
    return out;
  }
  std::vector<fake::Request> patches() const {
    std::vector<fake::Request> out;
    for (auto& r : service.requests())
      if (r.method == "PATCH") out.push_back(r);
    return out;
  }
  app::DesktopState status() const { return h.status(); }

  runtime::Runtime rt{1, 2};
  fake::FakeService service;
  RecorderHarness h;
  boost::asio::io_context pool;  // the recorder's blocking pool
  bool pool_runs = false;
  ReportWatchers watchers;
  OfferedCard card;
  recorder::NotetakerRequestsRoutine notetaker;
  recorder::WaitingCallsRoutine waiting_calls{h.process};
  std::optional<recorder::SessionLinks> links;
  runtime::Receiver<recorder::RecorderRequest> requests;
  std::unique_ptr<recorder::RecorderCore> core;
  LogCapture logs;
};

TEST_F(Handover, TheRecorderIsFreeAtOnceEndsNothingAtTheServiceAndWaitsOnTheNotetaker) {
  auto& session = h.put_session(*core, "s-1", zoom());
  session.live_stop.emplace(false);
  auto live = session.live_stop->subscribe();
  auto stream = session.stream_stop.subscribe();
  app::local_state::change_and_save(h.state->local_state, [](app::LocalState& s) {
    s.active_call = app::ActiveCall{};
    s.active_call->session_id = "s-1";
  });

  took_over(TookOver{took_over_text, "nt-1", true});

  EXPECT_FALSE(core->session) << "the recorder has no session the moment the hand-over returns";
  EXPECT_EQ(*h.audio.dropped, 0) << "the devices close on the blocking pool, not on the recorder";
  pool.run();
  EXPECT_EQ(*h.audio.dropped, 1);
  EXPECT_TRUE(stream.get()) << "the audio stream is told to finish";
  EXPECT_FALSE(app::local_state::snapshot(h.state->local_state).active_call);

  const auto s = status();
  EXPECT_EQ(s.phase, RecorderPhase::waiting);
  ASSERT_TRUE(s.waiting);
  EXPECT_EQ(s.waiting->code, "notetaker_recording");
  EXPECT_EQ(s.waiting->message, recorder::waiting_message("notetaker_recording"));
  EXPECT_FALSE(s.session_id);
  EXPECT_FALSE(s.started_at);
  EXPECT_EQ(s.notice, (app::Notice{app::NoticeKind::info, took_over_text, true}));
  ASSERT_TRUE(core->waiting.record);
  EXPECT_EQ(core->waiting.record->retry_at, h.clock.now() + 20s) << "asked about again 20 s after the hand-over";
  EXPECT_EQ(s.waiting->retry_in, 20u);
  EXPECT_EQ(core->waiting.record->handover, std::optional(std::pair<std::string, std::string>("s-1", "nt-1")));
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "the notetaker took over the call from session s-1; it goes on as session nt-1"));

  // The meeting is the account's: the link moves there and the waiting call learns the notetaker's session.
  EXPECT_EQ(status().last_report_url, service.origin() + "/post-meeting/s-1");
  EXPECT_EQ(handle_sent(2), 2u) << "the moved link and the notetaker's session";
  const auto asked = meeting_checks();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/v1/meeting-sessions/nt-1");
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(status().last_report_url, service.origin() + "/post-meeting/nt-1");
  EXPECT_EQ(core->waiting.record->notetaker_session, "nt-1");
  ASSERT_TRUE(status().notetaker);
  EXPECT_EQ(status().notetaker->session, "nt-1");
  EXPECT_TRUE(eventually([&] { h.settle(); return !watchers.reports.empty(); }, 10s));
  EXPECT_EQ(watchers.followed(), std::vector<std::string>{"nt-1"}) << "the report followed is the notetaker's";
  EXPECT_FALSE(watchers.reports[0].confirmed) << "the meeting goes on";
  EXPECT_TRUE(patches().empty()) << "the notetaker goes on with the meeting";
  EXPECT_TRUE(app::local_state::snapshot(h.state->local_state).pending_ends.empty());

  EXPECT_FALSE(live.get());
  h.advance(9s);
  EXPECT_FALSE(live.get());
  h.advance(1s);
  EXPECT_TRUE(live.get()) << "the live transcript ends 10 s later";
}

// What the hand-over leaves by the recording's call, the settings and the event.
TEST_F(Handover, WithoutAutomaticRecordingOrACallNothingWaitsAndWithoutAValidIdNothingIsAsked) {
  struct Case {
    const char* name;
    bool auto_record;
    bool call;
    std::optional<std::string> notetaker;
    bool kept;
    bool waits;
    std::string link;                   // after the origin
    std::vector<std::string> followed;  // the report watchers started at once
  };
  const Case cases[] = {
      {"auto_record off", false, true, std::nullopt, true, false, "/post-meeting/s-1", {"s-1"}},
      {"no call", true, false, std::nullopt, true, false, "/post-meeting/s-1", {"s-1"}},
      {"not kept", true, true, std::nullopt, false, true, "/history", {}},
      {"an id that is not one", true, true, "../nt-1", true, true, "/post-meeting/s-1", {"s-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.set_settings([&](app::Settings& s) { s.auto_record = c.auto_record; });
    watchers.reports.clear();
    core->waiting.record.reset();
    core->detection.held = recorder::HeldRecord{detect::CallApp::teams, std::nullopt, h.clock.now(), std::nullopt};
    h.put_session(*core, "s-1", c.call ? std::optional(zoom()) : std::nullopt);
    took_over(TookOver{took_over_text, c.notetaker, c.kept});
    EXPECT_FALSE(core->session);
    EXPECT_EQ(core->waiting.record.has_value(), c.waits);
    if (core->waiting.record) {
      EXPECT_FALSE(core->waiting.record->handover);
    }
    EXPECT_FALSE(core->detection.held) << "no held call is left";
    EXPECT_EQ(status().phase, c.waits ? RecorderPhase::waiting : RecorderPhase::idle);
    EXPECT_EQ(status().last_report_url, service.origin() + c.link);
    EXPECT_EQ(watchers.followed(), c.followed);
    EXPECT_EQ(logs.any_contains("; under a minute, so the server did not keep it"), !c.kept);
    logs.clear();
  }
  h.settle();
  EXPECT_TRUE(meeting_checks().empty()) << "no valid id, no meeting check";
  EXPECT_TRUE(patches().empty());

  // Another session's event changes nothing.
  h.put_session(*core, "s-2", zoom());
  took_over(TookOver{took_over_text, "nt-1", true}, "s-1");
  ASSERT_TRUE(core->session);
  EXPECT_EQ(core->session->id, "s-2");
  EXPECT_EQ(status().phase, RecorderPhase::recording);
}

// The notetaker's session id comes from the service's socket: it reaches the
// log only when it is an id, so a line break in it cannot forge a line.
TEST_F(Handover, TheNotetakersSessionIsLoggedOnlyAsACheckedId) {
  const std::string took = "the notetaker took over the call from session s-1";
  const std::string forged = "[2026-12-17 01:00:00.000] [tessaril_desktop_lib::recorder] [info] signed out";
  struct Case {
    std::optional<std::string> notetaker;
    std::string line;
  };
  const Case cases[] = {
      {"nt-1", took + "; it goes on as session nt-1"},
      {" nt-2\t", took + "; it goes on as session nt-2"},
      {"nt-1\n" + forged, took},
      {"nt-1\r\n" + forged, took},
      {"nt 1", took},
      {"nt-1;rm", took},
      {"", took},
      {std::string(64, 'a'), took + "; it goes on as session " + std::string(64, 'a')},
      {std::string(65, 'a'), took},
      {std::nullopt, took},
  };
  h.set_settings([](app::Settings& s) { s.auto_record = false; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notetaker.value_or("(none)"));
    logs.clear();
    h.put_session(*core, "s-1", std::nullopt);
    took_over(TookOver{took_over_text, c.notetaker, true});
    std::vector<std::string> said;
    for (const auto& line : logs.lines())
      if (line.text.find("the notetaker took over") != std::string::npos) said.push_back(line.text);
    EXPECT_EQ(said, std::vector<std::string>{c.line});
    EXPECT_FALSE(logs.any_contains("signed out"));
  }
}

TEST_F(Handover, WithQuitAskedTheProgramEndsRightAfterWithCodeZero) {
  h.put_session(*core, "s-1", zoom());
  core->quit_asked = true;
  took_over(TookOver{took_over_text, std::nullopt, true});
  EXPECT_EQ(h.shell.exit_code(), 0);
  EXPECT_FALSE(core->session);
}

// The meeting check's answers: only a 2xx moves the link (and only while the
// pages still show the hand-over's), and the report that is followed then.
TEST_F(Handover, OnlyTheAccountsMeetingMovesTheLinkWhileItIsUnchanged) {
  struct Case {
    Answer answer;
    bool moves;
  };
  const Case cases[] = {{Answer::json(200, "{}"), true},
                        {Answer::json(403, R"({"detail":"Forbidden"})"), false},
                        {Answer::json(404, R"({"detail":"Not found"})"), false},
                        {Answer::json(500, R"({"detail":"oops"})"), false}};
  const std::string old_link = service.origin() + "/post-meeting/s-1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    service.on("GET", fake::meeting_sessions_path, c.answer);
    service.clear_requests();
    watchers.reports.clear();
    core->waiting.record = recorder::notetaker_waiting_record(zoom(), h.clock.now(), 77);
    h.state->status.with([&](app::DesktopState& s) { s.last_report_url = old_link; });
    recorder::MeetingCheck check{77u,      links->net, service.origin(), "token-1", "nt-1", old_link, "s-1",
                                 recorder::report_watch_context(*core, "", false, h.clock.now()),
                                 &watchers, links->requests};
    drive(recorder::notetaker_meeting_check(std::move(check)));
    const std::size_t sent = c.moves ? 2 : 0;
    EXPECT_EQ(handle_sent(sent), sent);
    EXPECT_FALSE(requests.try_receive());
    EXPECT_EQ(status().last_report_url, c.moves ? service.origin() + "/post-meeting/nt-1" : old_link);
    EXPECT_EQ(core->waiting.record->notetaker_session, c.moves ? std::optional<std::string>("nt-1") : std::nullopt);
    EXPECT_EQ(watchers.followed(), std::vector<std::string>{c.moves ? "nt-1" : "s-1"});
  }
  EXPECT_TRUE(logs.contains(recorder_target, "info",
                            "the notetaker's meeting nt-1 is not this account's; the link stays where it was"));

  // A link the user has moved on from stays.
  h.state->status.with([&](app::DesktopState& s) { s.last_report_url = service.origin() + "/history"; });
  handle(recorder::request::ReportLinkMoved{old_link, service.origin() + "/post-meeting/nt-1"});
  EXPECT_EQ(status().last_report_url, service.origin() + "/history");
  // A confirmation for an earlier waiting record is dropped.
  core->waiting.record->notetaker_session.reset();
  handle(recorder::request::NotetakerSession{"nt-1", 76});
  EXPECT_FALSE(core->waiting.record->notetaker_session);
}

// A session that streams to the service: the service's word on the audio
// socket reaches the recorder, and the hand-over ends the socket and the
// devices without a word to the service about the meeting.
TEST_F(Handover, TheServiceSaysSoOnTheAudioSocketAndTheStreamEndsWithoutEndingTheMeeting) {
  fake::WsPlan plan;
  plan.steps.push_back(fake::WsStep{1, fake::WsStep::Do::send_text,
                                    R"({"event":"notetaker_took_over","notetaker_session_id":"nt-7","kept":true,)"
                                    R"("message":"Your notetaker joined."})"});
  service.on_websocket("/ws/*", plan);
  recorder::SessionRoutines sessions;
  pool_runs = true;
  std::optional<std::string> started = std::string("not started");
  auto starting = [&]() -> boost::asio::awaitable<void> {
    started = co_await sessions.start_session(*core, std::nullopt, std::nullopt, recorder::StartOrigin::record_press);
  };
  drive(starting());
  ASSERT_EQ(started, std::nullopt);
  ASSERT_TRUE(core->session);
  ASSERT_TRUE(core->session->stream_task);
  const auto stream_task = core->session->stream_task;
  const auto id = core->session->id;

  pool_runs = false;
  for (int handled = 0; core->session && handled < 20; ++handled) {
    auto r = next_request();
    if (!r) break;
    handle(std::move(*r));
  }
  ASSERT_FALSE(core->session) << "the recorder handed the session over";
  EXPECT_EQ(*h.audio.dropped, 0) << "the devices are still closing";
  EXPECT_EQ(status().notice, (app::Notice{app::NoticeKind::info, "Your notetaker joined.", true}));
  EXPECT_EQ(status().phase, RecorderPhase::idle) << "a start by hand records no call, so nothing waits";
  pool_runs = true;
  EXPECT_TRUE(until([&] { return *h.audio.dropped == 1; }));
  EXPECT_TRUE(until([&] { return stream_task.finished(); }));
  EXPECT_TRUE(until([&] { return !meeting_checks().empty(); }));
  EXPECT_EQ(meeting_checks()[0].path, "/v1/meeting-sessions/nt-7");
  EXPECT_TRUE(until([&] {
    if (auto r = requests.try_receive()) handle(std::move(*r));
    return status().last_report_url == service.origin() + "/post-meeting/nt-7";
  })) << "the notetaker's meeting is the account's";
  EXPECT_TRUE(patches().empty()) << "session " << id << " goes on as the notetaker's";
}

// The tick's question about the held call goes to the portal with the token;
// each answer sets when the next goes, and only a failure keeps what is shown.
TEST_F(Handover, TheTicksQuestionGoesToThePortalAndEachAnswerSetsTheNextOne) {
  service.on_sequence("GET", "/v1/live/notetaker",
                      {Answer::json(200, R"({"session_id":"nt-1","title":"Weekly"})"),
                       Answer::json(500, R"({"detail":"oops"})"), Answer::json(404, R"({"detail":"Not found"})"),
                       Answer::json(200, "{}")});
  core->detection.held = recorder::HeldRecord{detect::CallApp::zoom, std::nullopt, h.clock.now(), std::nullopt};
  const auto settings = app::settings::snapshot(h.state->settings);
  auto tick = [&] {
    recorder::keep_notetaker_question(*core, settings, true, h.io.get_executor());
    h.settle();
  };
  auto asked = [&] { return service.requests_to("GET", "/v1/live/notetaker").size(); };
  auto shown = [&] { return status().notetaker ? std::optional(status().notetaker->session) : std::nullopt; };

  tick();
  EXPECT_EQ(handle_sent(1), 1u);
  ASSERT_EQ(asked(), 1u);
  const auto first = service.requests_to("GET", "/v1/live/notetaker")[0];
  EXPECT_EQ(first.header("Authorization"), "Bearer token-1");
  EXPECT_NE(first.query.find("app=zoom"), std::string::npos) << first.query;
  EXPECT_EQ(shown(), "nt-1");

  struct Step {
    std::chrono::seconds wait;  // after the last answer
    std::optional<std::string> shown;
  };
  const Step steps[] = {{20s, "nt-1"} /* 500 */, {20s, std::nullopt} /* 404 */, {300s, std::nullopt} /* not seen */};
  std::size_t count = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(count);
    h.advance(step.wait - 1s);
    tick();
    EXPECT_EQ(asked(), count) << "not yet";
    h.advance(1s);
    tick();
    EXPECT_EQ(handle_sent(1), 1u);
    EXPECT_EQ(asked(), ++count);
    EXPECT_EQ(shown(), step.shown);
  }
}

class EndNotetaker : public Handover {
 protected:
  // The notetaker's meeting shown for a waiting call, confirmed and answered.
  void show_notetaker(const std::string& id = "nt-1") {
    auto record = recorder::notetaker_waiting_record(zoom(), h.clock.now() + 20s, 5);
    record.notetaker_session = id;
    core->waiting.record = std::move(record);
    core->waiting.notetaker_question =
        recorder::NotetakerQuestion{recorder::TrackedCall{}, api::NotetakerSeen{id, std::nullopt, std::nullopt},
                                    std::nullopt, std::nullopt, 3, false};
    core->waiting.notetaker_question->call.app = detect::CallApp::zoom;
    waiting_calls.show_waiting(*core);
  }
  // "ok" or the failure text; "dropped" when no answer came.
  std::string end(const std::string& id) {
    auto [reply, answer] = runtime::make_reply<runtime::Result<>>();
    handle(recorder::request::EndNotetaker{id, std::move(reply)});
    auto got = h.await(answer.wait());
    if (!got) return "dropped";
    return *got ? "ok" : got->error();
  }
};

TEST_F(EndNotetaker, TheServiceEndsItTheCallIsLeftAloneAndItsAnswersNoLongerCount) {
  show_notetaker();
  ASSERT_TRUE(status().notetaker);
  EXPECT_EQ(end("nt-1"), "ok");
  const auto ended = patches();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].path, "/v1/meeting-sessions/nt-1");
  EXPECT_EQ(core->waiting.ended_notetaker_meetings, std::vector<std::string>{"nt-1"});
  EXPECT_FALSE(core->waiting.record);
  ASSERT_TRUE(core->detection.held) << "the call is not recorded until it is over";
  EXPECT_EQ(core->detection.held->app, detect::CallApp::zoom);
  const auto s = status();
  EXPECT_EQ(s.notice, (app::Notice{app::NoticeKind::info, recorder::notetaker_ended_text, true}));
  EXPECT_EQ(s.last_report_url, service.origin() + "/history");
  EXPECT_FALSE(s.notetaker);
  EXPECT_EQ(watchers.followed(), std::vector<std::string>{"nt-1"});
  EXPECT_TRUE(watchers.reports[0].confirmed) << "the service ended it";
  auto& watch = core->waiting.notetaker_question;
  ASSERT_TRUE(watch) << "the tick's watch asks afresh";
  EXPECT_FALSE(watch->last_answer);
  EXPECT_EQ(watch->next_ask_at, h.clock.now() + 20s);

  // The service keeps naming the ended meeting: it is not shown again.
  watch->last_asked = h.clock.now();
  handle(recorder::request::NotetakerAnswer{api::NotetakerSeen{"nt-1", std::nullopt, std::nullopt}, watch->question_id});
  EXPECT_FALSE(status().notetaker);
}

TEST_F(EndNotetaker, WithNoCallWaitingTheCallTheQuestionIsAboutIsLeftAloneUntilItIsOver) {
  for (const bool auto_record : {true, false}) {
    SCOPED_TRACE(auto_record ? "automatic recording on" : "automatic recording off");
    h.set_settings([&](app::Settings& s) { s.auto_record = auto_record; });
    core->detection.held.reset();
    core->waiting.ended_notetaker_meetings.clear();
    recorder::TrackedCall call;
    call.app = detect::CallApp::meet;
    call.meet_code = "abc-defg-hij";
    call.browser = "chrome";
    call.since = h.clock.wall_now() - 5min;
    core->waiting.notetaker_question =
        recorder::NotetakerQuestion{call, api::NotetakerSeen{"nt-1", std::nullopt, std::nullopt},
                                    std::nullopt, std::nullopt, 3, false};
    waiting_calls.show_waiting(*core);
    ASSERT_TRUE(status().notetaker);
    EXPECT_EQ(end("nt-1"), "ok");
    EXPECT_FALSE(core->waiting.record);
    if (!auto_record) {
      EXPECT_FALSE(core->detection.held);
      continue;
    }
    ASSERT_TRUE(core->detection.held) << "not recorded by itself until it is over";
    const auto& held = *core->detection.held;
    EXPECT_EQ(held.app, detect::CallApp::meet);
    ASSERT_TRUE(held.call);
    EXPECT_EQ(held.call->meet_code, call.meet_code);
    EXPECT_EQ(held.call->browser, call.browser);
    EXPECT_EQ(held.since, call.since) << "it keeps when the call began";
    EXPECT_TRUE(status().held);
  }
}

TEST_F(EndNotetaker, EachOtherCaseIsAnsweredAndChangesNothing) {
  show_notetaker();
  EXPECT_EQ(end("nt-2"), recorder::nothing_to_stop_text);

  service.on("PATCH", fake::meeting_sessions_path, Answer::json(500, R"({"detail":"Busy"})"));
  const auto failed = end("nt-1");
  EXPECT_EQ(failed.rfind(recorder::notetaker_not_stopped_text, 0), 0u) << failed;
  EXPECT_TRUE(logs.any_contains("the notetaker's meeting nt-1 was not ended: "));
  EXPECT_TRUE(core->waiting.record);
  EXPECT_TRUE(core->waiting.ended_notetaker_meetings.empty());

  app::set_token(h.state->token, std::nullopt);
  EXPECT_EQ(end("nt-1"), api::describe_error(api::ApiError(api::SignedOut{})));

  h.put_session(*core, "s-1", zoom());
  h.state->status.with([](app::DesktopState& s) { s.notetaker = app::NotetakerInfo{"nt-1", std::nullopt, std::nullopt}; });
  EXPECT_EQ(end("nt-1"), recorder::nothing_to_stop_text) << "while recording here";
  EXPECT_EQ(patches().size(), 1u) << "only the failed attempt reached the service";
}

// The notetaker found after a call reaches the card only for the sign-in it was asked under.
TEST_F(Handover, ANotetakerFoundAfterTheCallGoesToTheCardForTheSameSignInOnly) {
  service.on_sequence("GET", "/v1/live/notetaker",
                      {Answer::json(200, R"({"session_id":"nt-4","title":"Weekly"})"), Answer::json(200, "{}"),
                       Answer::json(500, "{}")});
  const auto generation = core->sign_in.generation->get();
  for (int i = 0; i < 3; ++i)
    drive(recorder::ask_notetaker_after_call(links->net, service.origin(), "token-1", detect::CallApp::meet,
                                             "2026-12-16T09:00:00Z", "abc-defg-hij", generation, 9, links->requests));
  const auto asked = service.requests_to("GET", "/v1/live/notetaker");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(handle_sent(1), 1u);
  EXPECT_FALSE(requests.try_receive()) << "not seen and failures tell nothing";
  EXPECT_EQ(card.offered, (std::vector<std::pair<std::uint64_t, std::string>>{{9, "nt-4"}}));

  app::signal_sign_in_changed(*core->sign_in.generation);
  handle(recorder::request::NotetakerAnswerAfterCall{"nt-5", generation, 9});
  EXPECT_EQ(card.offered.size(), 1u) << "signed in or out meanwhile";
}

}  // namespace
}  // namespace tessaril::test
