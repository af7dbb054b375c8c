#include "recorder/state/call_records.h"

#include "support/detect_print.h"

#include <gtest/gtest.h>

using namespace tessaril;
using detect::CallApp;
using detect::CallScan;
using detect::DetectedCall;
using detect::SeenCallKey;
using recorder::CallGone;
using recorder::TrackedCall;

namespace {

const std::vector<std::string> watch{"teams", "zoom", "meet", "webex", "browser"};

TrackedCall meet_call(std::string code, std::uint64_t start) {
  TrackedCall t;
  t.app = CallApp::meet;
  t.meet_code = std::move(code);
  t.browser = "chrome";
  t.consent_start = start;
  return t;
}

CallScan scan_with(std::function<void(CallScan&)> fill) {
  auto s = CallScan::empty(watch);
  fill(s);
  return s;
}

std::string outcome(const recorder::SeenCall& seen) {
  if (std::holds_alternative<recorder::CallPresent>(seen)) return "present";
  if (std::holds_alternative<recorder::CallOutOfSight>(seen)) return "out of sight";
  return std::get<CallGone>(seen).reason;
}

TEST(CallRecords, WhyAFollowedCallIsGone) {
  TrackedCall zoom;
  zoom.app = CallApp::zoom;
  TrackedCall teams_in_chrome;
  teams_in_chrome.app = CallApp::teams;
  teams_in_chrome.browser = "chrome";
  teams_in_chrome.consent_start = 5;
  TrackedCall no_start = teams_in_chrome;
  no_start.consent_start.reset();

  struct Row {
    const char* name;
    TrackedCall call;
    CallScan scan;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"no longer watched, whatever else", zoom,
       scan_with([](CallScan& s) { s.watch = {"teams"}; s.mic_apps = {CallApp::zoom}; }),
       "Zoom is not watched any more"},
      {"no browser", zoom, scan_with([](CallScan&) {}), "Zoom let go of the microphone"},
      {"no consent start", no_start, scan_with([](CallScan&) {}),
       "no Microsoft Teams window is in front and chrome gave no time to compare"},
      {"the browser let go", teams_in_chrome, scan_with([](CallScan& s) { s.browser_uses = {{"firefox", 5}}; }),
       "chrome let go of the microphone"},
      {"the browser's use has no start", teams_in_chrome,
       scan_with([](CallScan& s) { s.browser_uses = {{"chrome", std::nullopt}}; }), "chrome gave no time to compare"},
      {"a later start", teams_in_chrome, scan_with([](CallScan& s) { s.browser_uses = {{"chrome", 9}}; }),
       "chrome started using the microphone again, so this may be another call"},
      {"another Meet code", meet_call("abc-defg-hij", 5), scan_with([](CallScan& s) {
         s.browser_uses = {{"chrome", 5}};
         s.seen_keys = {{CallApp::meet, "xyz-wxyz-xyz"}};
         s.calls = {{CallApp::meet, "Google Meet in chrome", "chrome", "xyz-wxyz-xyz"}};
       }),
       "another Google Meet call is on screen"},
      {"a call program has the microphone", teams_in_chrome, scan_with([](CallScan& s) {
         s.browser_uses = {{"chrome", 5}};
         s.mic_apps = {CallApp::webex, CallApp::zoom};
       }),
       "Webex has the microphone"},
      {"a new app's window", teams_in_chrome, scan_with([](CallScan& s) {
         s.browser_uses = {{"chrome", 5}};
         s.seen_keys = {{CallApp::meet, std::nullopt}, {CallApp::teams, std::nullopt}, {CallApp::webex, std::nullopt}};
       }),
       "a Webex window appeared"},
      {"out of sight", teams_in_chrome, scan_with([](CallScan& s) { s.browser_uses = {{"chrome", 5}}; }),
       "out of sight"},
  };
  for (auto row : rows) EXPECT_EQ(outcome(recorder::seen_call(row.call, row.scan)), row.expected) << row.name;

  // A window of an app already seen beside the call says nothing new.
  TrackedCall with_other = teams_in_chrome;
  with_other.other_apps = {CallApp::webex};
  auto scan = scan_with([](CallScan& s) {
    s.browser_uses = {{"chrome", 5}};
    s.seen_keys = {{CallApp::webex, std::nullopt}};
  });
  EXPECT_EQ(outcome(recorder::seen_call(with_other, scan)), "out of sight");
}

TEST(CallRecords, APresentCallIsKeptCurrent) {
  TrackedCall t;
  t.app = CallApp::meet;
  auto scan = scan_with([](CallScan& s) {
    s.calls = {{CallApp::meet, "Google Meet in chrome", "chrome", "abc-defg-hij"}};
    s.browser_uses = {{"chrome", 42}};
    s.seen_keys = {{CallApp::meet, "abc-defg-hij"}, {CallApp::zoom, std::nullopt}};
  });
  EXPECT_EQ(outcome(recorder::seen_call(t, scan)), "present");
  EXPECT_EQ(t.meet_code, "abc-defg-hij");
  EXPECT_EQ(t.browser, "chrome");
  EXPECT_EQ(t.consent_start, 42u);
  EXPECT_EQ(t.other_apps, std::vector<CallApp>{CallApp::zoom});

  // Its code no longer among the seen keys: not this call any more.
  auto other = scan;
  other.seen_keys = {{CallApp::meet, "xyz-wxyz-xyz"}};
  EXPECT_EQ(outcome(recorder::seen_call(t, other)), "another Google Meet call is on screen");
}

TEST(CallRecords, TrackingACallAndTheOtherAppsSeen) {
  auto scan = scan_with([](CallScan& s) {
    s.browser_uses = {{"firefox-esr", 3}, {"chrome", 8}};
    s.seen_keys = {{CallApp::meet, "abc-defg-hij"}, {CallApp::teams, std::nullopt}, {CallApp::zoom, std::nullopt},
                   {CallApp::meet, std::nullopt}, {CallApp::zoom, std::nullopt}};
  });
  auto t = recorder::track_call({CallApp::teams, "Microsoft Teams in chrome", "chrome", std::nullopt}, scan);
  EXPECT_EQ(t.consent_start, 8u);
  EXPECT_EQ(t.other_apps, std::vector<CallApp>{CallApp::zoom});  // never Meet, never its own, never twice
  recorder::other_apps_seen(t, {{CallApp::webex, std::nullopt}, {CallApp::zoom, std::nullopt}});
  EXPECT_EQ(t.other_apps, (std::vector<CallApp>{CallApp::zoom, CallApp::webex}));

  auto own = recorder::track_call({CallApp::zoom, "Zoom has the microphone", std::nullopt, std::nullopt}, scan);
  EXPECT_FALSE(own.consent_start);
  const auto now = runtime::WallTime{} + std::chrono::seconds(1'800'000'000);
  EXPECT_EQ(recorder::arm_timer_record(own, now).since, now);
}

TEST(CallRecords, OtherMeetCodes) {
  const std::vector<SeenCallKey> keys{{CallApp::meet, "abc-defg-hij"}};
  EXPECT_FALSE(recorder::other_meet_code_seen(keys, std::string("abc-defg-hij")));
  EXPECT_TRUE(recorder::other_meet_code_seen(keys, std::string("xyz-wxyz-xyz")));
  EXPECT_TRUE(recorder::other_meet_code_seen(keys, std::nullopt));
  EXPECT_FALSE(recorder::other_meet_code_seen({{CallApp::meet, std::nullopt}}, std::nullopt));
}

// The one rule for two records of a call, asked of both forms a record takes:
// a browser or meet code tells two records apart only where both have one.
TEST(CallRecords, TheSameCallInBothRecordForms) {
  using Text = std::optional<std::string>;
  struct Row {
    const char* name;
    CallApp app_a;
    Text browser_a, code_a;
    CallApp app_b;
    Text browser_b, code_b;
    bool same;
  };
  const Row rows[] = {
      {"all equal", CallApp::meet, "chrome", "abc", CallApp::meet, "chrome", "abc", true},
      {"another app", CallApp::meet, "chrome", "abc", CallApp::zoom, "chrome", "abc", false},
      {"another browser", CallApp::meet, "chrome", "abc", CallApp::meet, "firefox", "abc", false},
      {"another meet code", CallApp::meet, "chrome", "abc", CallApp::meet, "chrome", "xyz", false},
      {"one has no browser", CallApp::meet, std::nullopt, "abc", CallApp::meet, "chrome", "abc", true},
      {"one has no meet code", CallApp::meet, "chrome", "abc", CallApp::meet, "chrome", std::nullopt, true},
      {"neither has either", CallApp::teams, std::nullopt, std::nullopt, CallApp::teams, std::nullopt, std::nullopt,
       true},
  };
  for (const auto& row : rows) {
    TrackedCall a, b;
    a.app = row.app_a, a.browser = row.browser_a, a.meet_code = row.code_a;
    b.app = row.app_b, b.browser = row.browser_b, b.meet_code = row.code_b;
    EXPECT_EQ(recorder::same_call_key(a, b), row.same) << row.name;
    EXPECT_EQ(recorder::same_call_key(b, a), row.same) << row.name;
    const DetectedCall c{row.app_a, "seen one way", row.browser_a, row.code_a};
    const DetectedCall d{row.app_b, "seen another way", row.browser_b, row.code_b};
    EXPECT_EQ(recorder::same_call_key(c, d), row.same) << row.name;
  }
}

}  // namespace
