// The session's microphone: the route's log form, the open with its fall-back
// to the call's own microphone, and the notice.
#include "support/log_capture.h"
#include "support/recorder_harness.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using recorder::Route;

TEST(RecorderMicrophone, RouteDebugText) {
  EXPECT_EQ(recorder::route_debug_text(Route{std::string("Speakers (USB)"), std::nullopt}),
            R"x(Route { output: Some("Speakers (USB)"), input: None })x");
  EXPECT_EQ(recorder::route_debug_text(Route{}), "Route { output: None, input: None }");
  EXPECT_EQ(recorder::route_debug_text(Route{std::nullopt, std::string("Say \"hi\"\\\n")}),
            R"x(Route { output: None, input: Some("Say \"hi\"\\\n") })x");
}

struct OpenRow {
  const char* name;
  std::string choice;
  Route route;                                  // the route read before the open
  std::vector<std::string> failures_by_input;   // "<input>=<error>"
  bool start_throws;
  std::optional<std::string> failure;           // none: it opens
  bool fell_back;
  std::vector<Route> opened;                    // the routes tried, in order
  bool warned;
};

TEST(RecorderMicrophone, OpenWithFallBack) {
  const Route chosen{std::nullopt, std::string("USB Mic")};
  const Route calls{std::nullopt, std::string("Headset")};
  const std::vector<OpenRow> rows{
      {"the chosen microphone opens", "USB Mic", chosen, {}, false, std::nullopt, false, {chosen}, false},
      {"the chosen one fails: the call's is recorded", "USB Mic", chosen, {"USB Mic=busy"}, false, std::nullopt, true,
       {chosen, calls}, true},
      {"the second try fails too", "USB Mic", chosen, {"USB Mic=busy", "Headset=gone"}, false, std::string("gone"),
       false, {chosen, calls}, true},
      {"the chosen one is not connected", "USB Mic", calls, {"Headset=gone"}, false, std::string("gone"), false,
       {calls}, false},
      {"no choice", "", Route{}, {"=no device"}, false, std::string("no device"), false, {Route{}}, false},
      {"the blocking work fails", "USB Mic", chosen, {}, true,
       std::string("The audio thread failed: the audio task was cancelled"), false, {chosen}, false},
  };
  for (const auto& row : rows) {
    RecorderHarness h;
    LogCapture logs;
    h.audio.route_for = [&](const std::string& choice, std::optional<detect::CallApp>) {
      return choice.empty() ? calls : chosen;
    };
    for (const auto& f : row.failures_by_input) {
      const auto eq = f.find('=');
      h.audio.failures[f.substr(0, eq)].push_back(f.substr(eq + 1));
    }
    h.audio.start_throws = row.start_throws;
    auto result = h.await(recorder::open_microphone(h.core(), row.route, std::make_shared<audio::SampleRings>(),
                                                    row.choice, detect::CallApp::teams));
    EXPECT_EQ(h.audio.starts, row.opened) << row.name;
    if (row.failure) {
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(result.error(), *row.failure) << row.name;
    } else {
      ASSERT_TRUE(result) << row.name;
      EXPECT_EQ(result->fell_back, row.fell_back) << row.name;
      EXPECT_TRUE(result->engine) << row.name;
    }
    EXPECT_EQ(logs.contains(recorder_target, "warning",
                            "the chosen microphone did not open (busy); recording the call's instead"),
              row.warned)
        << row.name;
    if (row.warned) {
      ASSERT_FALSE(h.audio.route_reads.empty());
      EXPECT_EQ(h.audio.route_reads.back().choice, "") << "the route is read again without the choice";
      EXPECT_EQ(h.audio.route_reads.back().app, detect::CallApp::teams);
    }
  }
}

TEST(RecorderMicrophone, ANoticeSetTwiceKeepsTheSecondWithoutTheBar) {
  RecorderHarness h;
  h.state->status.with([](app::DesktopState& s) { s.notice = app::Notice{app::NoticeKind::info, "old", true}; });
  recorder::set_notice(*h.state, app::NoticeKind::warn, "first");
  recorder::set_notice(*h.state, app::NoticeKind::error, "second");
  EXPECT_EQ(h.status().notice, (app::Notice{app::NoticeKind::error, "second", false}));
}

}  // namespace
}  // namespace tessaril::test
