#include "detect/scan.h"

#include "support/fake_call_detector.h"

#include "support/detect_print.h"

#include <gtest/gtest.h>

using namespace tessaril;
using detect::CallApp;
using detect::DetectedCall;
using detect::MicConsentUse;
using detect::SeenCallKey;
using detect::WindowInfo;

namespace {

const std::vector<std::string> all_apps{"teams", "zoom", "meet", "webex", "slack", "browser"};

DetectedCall own(CallApp app, std::string via) { return {app, std::move(via), std::nullopt, std::nullopt}; }
DetectedCall through(CallApp app, std::string via, std::string browser, std::optional<std::string> code = {}) {
  return {app, std::move(via), std::move(browser), std::move(code)};
}

TEST(ScanCalls, ZoomWithABrowserAndAZoomWindowIsOneCall) {
  test::FakeCallDetector d;
  d.uses = {{"C:#Program Files#Zoom#bin#Zoom.exe", 10}, {"C:#Program Files#Google#Chrome#chrome.exe", 20}};
  d.windows = {{"Zoom.exe", "Zoom Meeting"}};
  auto scan = detect::scan_calls(d, all_apps, {});
  EXPECT_EQ(scan.calls, std::vector<DetectedCall>{own(CallApp::zoom, "Zoom has the microphone")});
  EXPECT_EQ(scan.seen_keys, (std::vector<SeenCallKey>{{CallApp::zoom, std::nullopt}}));
  EXPECT_EQ(scan.mic_apps, std::vector<CallApp>{CallApp::zoom});
  EXPECT_EQ(scan.browser_uses, (std::vector<MicConsentUse>{{"chrome.exe", 20}}));
  EXPECT_EQ(scan.mic_programs, (std::vector<std::string>{"Zoom.exe", "chrome.exe"}));
  EXPECT_TRUE(scan.unwatched.empty());
}

TEST(ScanCalls, OnlyABrowserIsABrowserCallKeptOnlyWhenWatched) {
  test::FakeCallDetector d;
  d.uses = {{"chrome", 7}};
  d.windows = {{"chrome", "New Tab - Google Chrome"}, {"chrome", "Inbox - Google Chrome"}};
  auto watched = detect::scan_calls(d, {"browser"}, {});
  EXPECT_EQ(watched.calls, std::vector<DetectedCall>{through(CallApp::browser, "chrome has the microphone", "chrome")});
  auto defaults = detect::scan_calls(d, {"teams", "zoom", "meet", "webex"}, {});
  EXPECT_TRUE(defaults.calls.empty());
  EXPECT_EQ(defaults.unwatched, std::vector<CallApp>{CallApp::browser});
}

TEST(ScanCalls, TwoMeetWindowsAreOneMeetCallWithTwoKeys) {
  test::FakeCallDetector d;
  d.uses = {{"chrome", 7}};
  d.windows = {{"chrome", "Meet - abc-defg-hij - Google Chrome"}, {"chrome", "Meet - xyz-wxyz-xyz - Google Chrome"},
               {"chrome", "Meet - abc-defg-hij - Google Chrome"}};
  auto scan = detect::scan_calls(d, all_apps, {});
  EXPECT_EQ(scan.calls, std::vector<DetectedCall>{
                            through(CallApp::meet, "Google Meet in chrome", "chrome", "abc-defg-hij")});
  EXPECT_EQ(scan.seen_keys, (std::vector<SeenCallKey>{{CallApp::meet, "abc-defg-hij"}, {CallApp::meet, "xyz-wxyz-xyz"}}));
}

TEST(ScanCalls, AnEmptyWatchListPutsEveryCallInUnwatched) {
  test::FakeCallDetector d;
  d.uses = {{"teams-for-linux", 1}, {"zoom", 2}, {"firefox-esr", 3}};
  d.windows = {{"firefox-esr", "Cisco Webex — Mozilla Firefox"}};
  auto scan = detect::scan_calls(d, {}, {});
  EXPECT_TRUE(scan.calls.empty());
  EXPECT_EQ(scan.unwatched, (std::vector<CallApp>{CallApp::teams, CallApp::zoom, CallApp::webex}));
  EXPECT_TRUE(scan.watch.empty());
}

TEST(ScanCalls, WindowsAreReadOnlyWhileABrowserHoldsTheMicrophone) {
  test::FakeCallDetector d;
  d.uses = {{"zoom", 2}};
  d.windows = {{"chrome", "Meet - abc-defg-hij"}};
  auto scan = detect::scan_calls(d, all_apps, {});
  EXPECT_EQ(d.window_asks, 0);
  EXPECT_TRUE(scan.seen_keys.empty());
  EXPECT_EQ(scan.calls.size(), 1u);
}

TEST(ScanCalls, ShortExceptionsGiveNoKey) {
  test::FakeCallDetector d;
  d.uses = {{"zoom", 2}};
  auto scan = detect::scan_calls(d, all_apps, {"x", "ab", "  "});
  EXPECT_EQ(scan.calls.size(), 1u);
  EXPECT_TRUE(scan.excepted.empty());
}

TEST(ScanCalls, ExceptionsAgainstProgramsAndBrowserWindows) {
  struct Row {
    const char* name;
    std::vector<MicConsentUse> uses;
    std::vector<WindowInfo> windows;
    std::vector<CallApp> kept;
  };
  const std::vector<Row> rows = {
      {"a zoom program", {{"/opt/zoom/zoom", 1}}, {}, {}},
      {"another program is not touched", {{"teams", 1}}, {}, {CallApp::teams}},
      {"a chrome window about zoom and a new tab", {{"chrome", 1}},
       {{"chrome", "Zoom - Join - Google Chrome"}, {"chrome", "New Tab - Google Chrome"}}, {}},
      {"a second chrome window that is another call saves it", {{"chrome", 1}},
       {{"chrome", "Zoom - Join - Google Chrome"}, {"chrome", "Meet - abc-defg-hij"}}, {CallApp::zoom, CallApp::meet}},
      {"zoom in another browser's window does not count", {{"chrome", 1}},
       {{"firefox-esr", "Zoom - Join"}, {"chrome", "Inbox"}}, {CallApp::zoom}},
  };
  for (const auto& r : rows) {
    test::FakeCallDetector d;
    d.uses = r.uses;
    d.windows = r.windows;
    auto scan = detect::scan_calls(d, all_apps, {"https://zoom.us/j/1"});
    std::vector<CallApp> kept;
    for (const auto& c : scan.calls) kept.push_back(c.app);
    EXPECT_EQ(kept, r.kept) << r.name;
  }
}

TEST(ScanCalls, AWebviewWindowOwnerIsAnyProgramWithoutABrowserWord) {
  test::FakeCallDetector d;
  d.uses = {{"msedgewebview2.exe", 1}};
  d.windows = {{"Clipchamp.exe", "Weekly sync"}, {"", "Weekly sync"}};
  auto scan = detect::scan_calls(d, all_apps, {"Weekly sync"});
  EXPECT_TRUE(scan.calls.empty());
  EXPECT_EQ(scan.excepted, std::vector<CallApp>{CallApp::browser});

  d.windows = {{"", "Weekly sync"}, {"chrome", "Weekly sync"}};
  EXPECT_EQ(detect::scan_calls(d, all_apps, {"Weekly sync"}).calls.size(), 1u);
}

TEST(ScanCalls, SoundOnlyPrograms) {
  test::FakeCallDetector d;
  d.uses = {{"C:#Apps#Zoom.exe", 4}};
  d.sound_programs = {"Zoom.exe", "msedgewebview2.exe", "search.exe", "Slack.exe", "slack.EXE", "CHROME.EXE", "notepad.exe"};
  auto scan = detect::scan_calls(d, all_apps, {});
  EXPECT_EQ(scan.sound_only, (std::vector<std::string>{"Slack.exe", "CHROME.EXE"}));
  EXPECT_EQ(scan.browser_uses, (std::vector<MicConsentUse>{{"CHROME.EXE", std::nullopt}}));
  std::vector<CallApp> apps;
  for (const auto& c : scan.calls) apps.push_back(c.app);
  EXPECT_EQ(apps, (std::vector<CallApp>{CallApp::zoom, CallApp::slack, CallApp::browser}));

  // A program the uses already name is not added again.
  d.uses = {{"zoom", 4}, {"chrome", 5}};
  d.sound_programs = {"zoom", "chrome"};
  EXPECT_TRUE(detect::scan_calls(d, all_apps, {}).sound_only.empty());
}

TEST(ScanCalls, TheFirstBrowserNamesTheWindowCalls) {
  test::FakeCallDetector d;
  d.uses = {{"firefox-esr", 3}, {"chrome", 9}, {"firefox-esr", 11}};
  d.windows = {{"chrome", "Weekly sync | Microsoft Teams"}};
  auto scan = detect::scan_calls(d, all_apps, {});
  EXPECT_EQ(scan.browser_uses, (std::vector<MicConsentUse>{{"firefox-esr", 3}, {"chrome", 9}}));
  EXPECT_EQ(scan.calls, std::vector<DetectedCall>{
                            through(CallApp::teams, "Microsoft Teams in firefox-esr", "firefox-esr")});
}

TEST(ScanCalls, EmptyScanHoldsOnlyTheWatchList) {
  auto scan = detect::CallScan::empty({"zoom"});
  EXPECT_EQ(scan, [] {
    detect::CallScan s;
    s.watch = {"zoom"};
    return s;
  }());
}

}  // namespace
