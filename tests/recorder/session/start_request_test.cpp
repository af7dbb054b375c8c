// The session start's request and the answer table: what is sent, and what
// each answer of the service (from the fake service) makes the start do.
#include "fake_service/session_answers.h"
#include "recorder/session/start_request.h"
#include "runtime/runtime.h"
#include "runtime/time_text.h"
#include "service/api/endpoints.h"
#include "support/run_task.h"
#include "support/stepping_clock.h"
#include "runtime/json.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using detect::CallApp;
using recorder::StartBody;
using recorder::TrackedCall;
namespace start_answer = recorder::start_answer;

runtime::WallTime at(const char* text) { return *timefmt::parse_rfc3339(text); }

TrackedCall meet_call() {
  TrackedCall call;
  call.app = CallApp::meet;
  call.meet_code = "abc-defg-hij";
  call.browser = "chrome";
  call.since = at("2026-12-16T09:00:00Z");
  return call;
}

TEST(StartBody, KeysInOrderWithNullsForWhatIsAbsent) {
  const auto now = at("2026-12-16T10:15:30Z");
  struct Row {
    const char* name;
    std::optional<TrackedCall> call;
    std::optional<std::string> title;
    bool manual, force;
    std::optional<recorder::Continuation> continued;
    std::string json;
  };
  TrackedCall zoom;
  zoom.app = CallApp::zoom;
  zoom.since = at("2026-12-16T10:00:00Z");
  const std::vector<Row> rows = {
      {"by hand without a call", std::nullopt, std::nullopt, true, false, std::nullopt,
       R"({"title":"Live desktop call","disclosed":true,"app":null,"meet_code":null,)"
       R"("call_started_at":"2026-12-16T10:15:30Z","continues":null,"manual":true,"force":false})"},
      {"blank typed title", zoom, "  \t ", true, true, std::nullopt,
       R"({"title":"Zoom call","disclosed":true,"app":"zoom","meet_code":null,)"
       R"("call_started_at":"2026-12-16T10:00:00Z","continues":null,"manual":true,"force":true})"},
      {"typed title trimmed", meet_call(), " Weekly sync ", false, false, std::nullopt,
       R"({"title":"Weekly sync","disclosed":true,"app":"meet","meet_code":"abc-defg-hij",)"
       R"("call_started_at":"2026-12-16T09:00:00Z","continues":null,"manual":false,"force":false})"},
      {"continued with its saved start", meet_call(), std::nullopt, false, false,
       recorder::Continuation{"s-1", at("2026-12-16T08:30:00Z")},
       R"({"title":"Google Meet call","disclosed":true,"app":"meet","meet_code":"abc-defg-hij",)"
       R"("call_started_at":"2026-12-16T08:30:00Z","continues":"s-1","manual":false,"force":false})"},
      {"continued, saved start unreadable", meet_call(), std::nullopt, false, true,
       recorder::Continuation{"s-1", std::nullopt},
       R"({"title":"Google Meet call","disclosed":true,"app":"meet","meet_code":"abc-defg-hij",)"
       R"("call_started_at":"2026-12-16T09:00:00Z","continues":"s-1","manual":false,"force":false})"},
  };
  for (const auto& row : rows) {
    const auto body = recorder::make_start_body(row.call, row.title, row.manual, row.force, row.continued, now);
    EXPECT_EQ(recorder::start_body_json(body), row.json) << row.name;
  }
  for (auto app : {CallApp::teams, CallApp::webex, CallApp::slack, CallApp::browser})
    EXPECT_EQ(recorder::start_title(std::nullopt, app), recorder::default_title(app));
  EXPECT_EQ(recorder::default_title(CallApp::webex), "Live Webex call");
  EXPECT_EQ(recorder::default_title(CallApp::browser), "Live browser call");
}

TEST(StartBody, ContinuesTheSavedSessionOnlyWithin180000MsOfTheSameOrigin) {
  const std::string origin = "https://app.tessaril.example";
  const std::int64_t now_ms = 1'800'000'000'000;
  auto saved_at = [&](std::int64_t seen_at, std::string where) {
    return app::ActiveCall{"s-7",          where, "meet", "abc-defg-hij", "chrome", "2026-12-16T08:30:00Z",
                           seen_at};
  };
  const auto call = meet_call();
  auto continued = recorder::continuation_of(saved_at(now_ms - 180'000, origin), call, origin, now_ms);
  ASSERT_TRUE(continued);
  EXPECT_EQ(continued->session_id, "s-7");
  EXPECT_EQ(continued->call_started, at("2026-12-16T08:30:00Z"));
  EXPECT_FALSE(recorder::continuation_of(saved_at(now_ms - 180'001, origin), call, origin, now_ms));
  EXPECT_FALSE(recorder::continuation_of(saved_at(now_ms, "https://other.example"), call, origin, now_ms));
  EXPECT_FALSE(recorder::continuation_of(saved_at(now_ms, origin), std::nullopt, origin, now_ms));
  auto other_code = call;
  other_code.meet_code = "xyz-abcd-efg";
  EXPECT_FALSE(recorder::continuation_of(saved_at(now_ms, origin), other_code, origin, now_ms));
}

TEST(StartBody, ASecondPressForcesWithinAMinuteForTheSameCallAndIsForgottenEitherWay) {
  const auto t0 = runtime::MonoTime{} + 1000h;
  const auto call = meet_call();
  auto other = meet_call();
  other.meet_code = "xyz-abcd-efg";
  auto first_press = [&](std::optional<TrackedCall> c) { return std::optional(recorder::SecondPress{c, t0}); };
  struct Row {
    const char* name;
    std::optional<recorder::SecondPress> memory;
    std::optional<TrackedCall> now_call;
    runtime::MonoTime now;
    bool force;
  };
  const std::vector<Row> rows = {
      {"60 s later", first_press(call), call, t0 + 60s, true},
      {"a nanosecond after 60 s", first_press(call), call, t0 + 60s + 1ns, false},
      {"no call twice", first_press(std::nullopt), std::nullopt, t0 + 10s, true},
      {"another call", first_press(call), other, t0 + 1s, false},
      {"a call after none", first_press(std::nullopt), call, t0 + 1s, false},
      {"the clock went back", first_press(call), call, t0 - 5s, true},
      {"no first press", std::nullopt, call, t0, false},
  };
  for (auto row : rows) {
    EXPECT_EQ(recorder::take_second_press(row.memory, row.now_call, row.now), row.force) << row.name;
    EXPECT_FALSE(row.memory) << row.name;
  }
  auto no_browser = call;
  no_browser.browser.reset();
  no_browser.meet_code.reset();
  EXPECT_TRUE(recorder::same_call_key(call, no_browser));
}

TEST(StartBody, ADetectedStartNeverForces) {
  const auto body = recorder::make_start_body(meet_call(), std::nullopt, false, true, std::nullopt, {});
  EXPECT_FALSE(body.force);
  EXPECT_FALSE(body.manual);
}

TEST(LiveStartAnswer, ObjectAndArrayFormsWithACheckedSessionId) {
  struct Row {
    const char* body;
    std::optional<api::LiveStart> read;
  };
  const std::vector<Row> rows = {
      {R"({"reused":true,"extra":[1],"status":"live","session_id":"s-1"})", api::LiveStart{"s-1", "live", true}},
      {R"({"session_id":"s-2"})", api::LiveStart{"s-2", "", false}},
      {R"(["s-3","joined",true])", api::LiveStart{"s-3", "joined", true}},
      {R"(["s-4"])", api::LiveStart{"s-4", "", false}},
      {R"([])", std::nullopt},
      {R"({"status":"live"})", std::nullopt},
      {R"({"session_id":"../users/me"})", std::nullopt},
      {R"({"session_id":""})", std::nullopt},
      {R"({"session_id":"s 1"})", std::nullopt},
      {R"({"session_id":12})", std::nullopt},
      {R"({"session_id":"s-5","reused":"yes"})", std::nullopt},
      {R"({"session_id":"s-5","session_id":"s-6"})", std::nullopt},
      {R"("s-1")", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& row : rows) {
    auto read = api::read_live_start(row.body);
    EXPECT_EQ(read.has_value(), row.read.has_value()) << row.body;
    if (read && row.read) {
      EXPECT_EQ(*read, *row.read) << row.body;
    }
  }
}

class StartAnswers : public ::testing::Test {
 protected:
  recorder::StartAnswer ask(fake::Answer answer, bool manual, bool waiting = false) {
    service.clear_rules();
    service.on("POST", fake::live_start_path, std::move(answer));
    return ask_now(manual, waiting);
  }
  recorder::StartAnswer ask_now(bool manual, bool waiting = false) {
    auto client = api::new_client(net, service.origin(), "start-token");
    auto answer = run_task(runtime.executor(), api::start_live(std::move(client), R"({"title":"x"})"));
    return recorder::read_start_answer(answer, manual, waiting);
  }

  runtime::Runtime runtime{2, 4};
  SteppingClock clock;
  net::NetContext net{runtime.blocking(), &clock};
  fake::FakeService service;
};

TEST_F(StartAnswers, WaitingCodesOfADetectedCallWaitWithTheClampedRetry) {
  using fake::StartRefusal;
  struct Row {
    StartRefusal refusal;
    start_answer::Wait wait;
  };
  const std::string builtin_recording(recorder::waiting_message("notetaker_recording"));
  const std::string builtin_joining(recorder::waiting_message("notetaker_joining"));
  const std::vector<Row> rows = {
      {{409, "notetaker_recording", "", 3, "nt-1"}, {"notetaker_recording", builtin_recording, 5s, "nt-1"}},
      {{409, "meeting_in_progress", "  Busy elsewhere. ", 45, "nt-2"},
       {"meeting_in_progress", "Busy elsewhere.", 45s, std::nullopt}},
      {{409, "notetaker_joining", "   ", 600, std::nullopt}, {"notetaker_joining", builtin_joining, 60s, std::nullopt}},
      {{409, "notetaker_joining", "", std::nullopt, std::nullopt},
       {"notetaker_joining", builtin_joining, 30s, std::nullopt}},
  };
  for (const auto& row : rows) {
    auto answer = ask(fake::start_refused(row.refusal), false);
    auto* wait = std::get_if<start_answer::Wait>(&answer);
    ASSERT_TRUE(wait) << row.refusal.message;
    EXPECT_EQ(wait->code, row.wait.code);
    EXPECT_EQ(wait->message, row.wait.message);
    EXPECT_EQ(wait->after, row.wait.after);
    EXPECT_EQ(wait->notetaker_session, row.wait.notetaker_session);
  }
  // The service's own generic text counts as no message.
  auto generic = fake::Answer::json(409, R"({"detail":{"code":"meeting_in_progress"}})");
  auto answer = ask(generic, false);
  EXPECT_EQ(std::get<start_answer::Wait>(answer).message, recorder::waiting_message("meeting_in_progress"));
}

TEST_F(StartAnswers, RetryWaitsAreHeldBetween5And60Seconds) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::chrono::seconds>> rows = {
      {0, 5s}, {3, 5s}, {5, 5s}, {6, 6s}, {45, 45s}, {59, 59s}, {60, 60s}, {600, 60s}, {std::nullopt, 30s}};
  for (auto [given, wait] : rows) EXPECT_EQ(recorder::waiting_retry(given), wait);
}

TEST_F(StartAnswers, EveryOtherAnswerRow) {
  const std::string signed_out = "You're signed out of Tessaril. Open Tessaril, sign in, then try again.";
  // A manual start meets the notetaker: no wait, the second-press notice.
  auto press = ask(fake::start_refused({409, "notetaker_recording", "", std::nullopt, "nt-9"}), true);
  ASSERT_TRUE(std::holds_alternative<start_answer::NotetakerRecords>(press));
  EXPECT_EQ(std::get<start_answer::NotetakerRecords>(press).notetaker_session, "nt-9");
  // Another waiting code on a manual start fails with the service's text.
  auto joining = ask(fake::start_refused({409, "notetaker_joining", "It is getting in."}), true);
  EXPECT_EQ(std::get<start_answer::Failed>(joining).text, "It is getting in.");
  // Another 409 code on a detected start fails too.
  auto other = ask(fake::start_refused({409, "seat_limit", "No seats left."}), false);
  EXPECT_EQ(std::get<start_answer::Failed>(other).text, "No seats left.");
  // 401 signs out.
  auto refused_token = ask(fake::Answer::json(401, R"({"detail":"Not authenticated"})"), false);
  ASSERT_TRUE(std::holds_alternative<start_answer::Failed>(refused_token));
  EXPECT_EQ(std::get<start_answer::Failed>(refused_token).text, signed_out);
  EXPECT_TRUE(std::get<start_answer::Failed>(refused_token).sign_out);
  // Any other refusal: "could not record" with its text.
  auto failing = ask(fake::start_refused({500, std::nullopt, "Database down"}), false);
  EXPECT_EQ(std::get<start_answer::Failed>(failing).text, "Database down");
  EXPECT_FALSE(std::get<start_answer::Failed>(failing).sign_out);
  // A session.
  auto opened = ask(fake::Answer::json(200, R"({"session_id":"s-1"})"), true);
  EXPECT_EQ(std::get<start_answer::Opened>(opened).start, (api::LiveStart{"s-1", "", false}));
}

TEST_F(StartAnswers, UnreachableAndUnreadableAnswersTakeTheUnreachablePath) {
  for (auto answer : {fake::Answer::json(200, "<html>"), fake::Answer::json(200, R"({"session_id":"../me"})")}) {
    auto later = ask(answer, false);
    ASSERT_TRUE(std::holds_alternative<start_answer::StartLater>(later)) << answer.body;
    EXPECT_TRUE(std::get<start_answer::StartLater>(later).error.find("unexpected answer from /v1/live/start: ") !=
                std::string::npos)
        << std::get<start_answer::StartLater>(later).error;
    auto again = ask(answer, false, true);
    EXPECT_TRUE(std::holds_alternative<start_answer::AskAgain>(again)) << answer.body;
    auto by_hand = ask(answer, true);
    EXPECT_TRUE(std::holds_alternative<start_answer::Failed>(by_hand)) << answer.body;
  }
  service.stop_listening();
  auto later = ask_now(false);
  ASSERT_TRUE(std::holds_alternative<start_answer::StartLater>(later));
  EXPECT_TRUE(std::get<start_answer::StartLater>(later).error.starts_with("Tessaril could not be reached"))
      << std::get<start_answer::StartLater>(later).error;
  EXPECT_TRUE(std::holds_alternative<start_answer::AskAgain>(ask_now(false, true)));
  EXPECT_TRUE(std::holds_alternative<start_answer::Failed>(ask_now(true)));
}

TEST(StartWords, SocketOriginsNotificationsAndAnnouncedSessions) {
  EXPECT_EQ(recorder::socket_origin("https://app.tessaril.example:8443"), "wss://app.tessaril.example:8443");
  EXPECT_EQ(recorder::socket_origin("http://127.0.0.1:9000"), "ws://127.0.0.1:9000");
  EXPECT_EQ(recorder::socket_origin("app.tessaril.example"), "wss://app.tessaril.example");

  using recorder::StartOrigin;
  EXPECT_FALSE(recorder::start_notification_body(StartOrigin::record_press, std::nullopt));
  EXPECT_EQ(recorder::start_notification_body(StartOrigin::shortcut, std::nullopt),
            "Recording this call on this computer. Press Ctrl+Alt+Shift+R twice to stop and save.");
  EXPECT_EQ(recorder::start_notification_body(StartOrigin::tick, "notetaker_recording"),
            "The notetaker is no longer recording this meeting, so Tessaril is recording the rest of it on this "
            "computer.");
  EXPECT_EQ(recorder::start_notification_body(StartOrigin::tick, "notetaker_joining"),
            "The notetaker couldn't get into this meeting, so Tessaril is recording it on this computer.");
  EXPECT_EQ(recorder::start_notification_body(StartOrigin::tick, std::nullopt),
            "Recording this call on this computer. Stop it from the Tessaril bar.");

  std::vector<std::string> announced;
  for (int i = 1; i <= 21; ++i) recorder::remember_announced(announced, "s-" + std::to_string(i));
  ASSERT_EQ(announced.size(), 20u);
  EXPECT_EQ(announced.front(), "s-2");
  EXPECT_FALSE(recorder::was_announced(announced, "s-1"));
  EXPECT_TRUE(recorder::was_announced(announced, "s-21"));

  EXPECT_NE(recorder::notetaker_press_text(true).find("Ctrl+Alt+Shift+R"), std::string_view::npos);
  EXPECT_EQ(recorder::notetaker_press_text(false).find("Ctrl+Alt+Shift+R"), std::string_view::npos);
}

}  // namespace
}  // namespace tessaril::test
