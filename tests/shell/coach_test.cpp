#include "shell/coach.h"

#include "app/desktop_state.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

using namespace tessaril;
using platform::Monitor;
using shell::CoachAnswer;
namespace labels = shell::labels;

namespace {

constexpr const char* host = "app.tessaril.example";

std::optional<std::string> coach_meeting_of(shell::AppHandle& app) {
  std::lock_guard lock(app.records().coach.mutex);
  return app.records().coach.meeting;
}

}  // namespace

TEST(CoachWindow, TheFilterKeepsTheWindowOnTheMeetingsPages) {
  struct Row {
    const char* url;
    CoachAnswer answer;
  };
  const Row rows[] = {
      {"https://app.tessaril.example/meeting/m-2", {CoachAnswer::allow, {}}},
      {"https://APP.tessaril.example/meeting/m-2?tab=notes#now", {CoachAnswer::allow, {}}},
      {"about:blank", {CoachAnswer::allow, {}}},
      {"https://app.tessaril.example/dashboard", {CoachAnswer::hand_over, "/dashboard"}},
      {"https://app.tessaril.example/meeting/", {CoachAnswer::hand_over, "/meeting/"}},
      {"https://app.tessaril.example/meetings?id=4#top", {CoachAnswer::hand_over, "/meetings?id=4#top"}},
      {"https://app.tessaril.example/#x", {CoachAnswer::hand_over, "/#x"}},
      {"https://other.example/meeting/m-2", {CoachAnswer::outside, {}}},
      {"https://app.tessaril.example.other.example/meeting/m-2", {CoachAnswer::outside, {}}},
      {"mailto:someone@example.com", {CoachAnswer::outside, {}}},
      {"javascript:alert(1)", {CoachAnswer::outside, {}}},
      {"/meeting/m-2", {CoachAnswer::outside, {}}},  // no scheme
      {"", {CoachAnswer::outside, {}}},
      {"https://user@app.tessaril.example/meeting/m-2", {CoachAnswer::outside, {}}},
      {"https://app.tessaril.example\\@other.example/meeting/m-2", {CoachAnswer::outside, {}}},
  };
  for (const auto& row : rows) EXPECT_EQ(shell::coach_decision(row.url, host), row.answer) << row.url;
}

TEST(CoachWindow, StandsBesideTheCallDownToJustAboveTheFloatingBar) {
  struct Row {
    const char* name;
    std::optional<Monitor> monitor;
    platform::LogicalRect want;
  };
  const Row rows[] = {
      {"1920 x 1080 at scale 1 with a 40 px taskbar", Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true},
       {1504, 16, 400, 936}},
      {"the same at scale 2", Monitor{{0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2, true}, {1504, 16, 400, 936}},
      {"a low screen: at least 560 high", Monitor{{0, 0, 1024, 600}, {0, 0, 1024, 600}, 1, true},
       {608, 16, 400, 560}},
      {"no monitor", std::nullopt, {900, 16, 400, 760}},
  };
  for (const auto& row : rows) {
    const auto got = shell::coach_bounds(row.monitor);
    EXPECT_EQ(got.x, row.want.x) << row.name;
    EXPECT_EQ(got.y, row.want.y) << row.name;
    EXPECT_EQ(got.width, row.want.width) << row.name;
    EXPECT_EQ(got.height, row.want.height) << row.name;
  }
}

TEST(CoachWindow, TheMeetingIsTheStatussOwnWhileLiveCoachingIsOn) {
  app::DesktopState s;
  s.phase = app::RecorderPhase::recording;
  s.session_id = "s-1";
  EXPECT_EQ(shell::coach_meeting(s), "s-1");
  s.live_coaching = false;
  EXPECT_EQ(shell::coach_meeting(s), std::nullopt);
  s.live_coaching = true;
  s.phase = app::RecorderPhase::idle;
  EXPECT_EQ(shell::coach_meeting(s), std::nullopt);
  s.notetaker = app::NotetakerInfo{"nt-1", std::nullopt, std::nullopt};
  EXPECT_EQ(shell::coach_meeting(s), "nt-1");
}

TEST(CoachWindow, OpensBesideTheCallAndIsReusedForTheNextMeeting) {
  test::LogCapture logs;
  test::ShellFixture f;
  f.manage_state();
  f.on_main([&] { shell::open_coach_window(f.app, "m-1"); });
  auto window = f.shell.window(labels::coach);
  ASSERT_TRUE(window);
  const auto& o = window->options;
  EXPECT_EQ(o.title, "Tessaril live coaching");
  EXPECT_TRUE(o.always_on_top);
  EXPECT_FALSE(o.companion);
  EXPECT_EQ(o.min_inner_size.width, 320);
  EXPECT_EQ(o.min_inner_size.height, 420);
  EXPECT_EQ(o.inner_size.width, 400);
  EXPECT_EQ(o.inner_size.height, 936);
  ASSERT_TRUE(o.outer_position);
  EXPECT_EQ(o.outer_position->x, 1504);
  EXPECT_EQ(o.outer_position->y, 16);
  auto page = f.shell.webview(labels::coach);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->options.url, "https://app.tessaril.example/meeting/m-1");
  ASSERT_EQ(page->options.scripts.size(), 1u);
  const auto& script = page->options.scripts[0].source;
  EXPECT_NE(script.find(R"(location.hostname !== "app.tessaril.example")"), std::string::npos) << script;
  EXPECT_EQ(script.find("__COACH_"), std::string::npos) << script;
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "info", "live coaching window opened"));
  EXPECT_EQ(coach_meeting_of(f.app), "m-1");

  // The same meeting again: shown and focused, not loaded again.
  f.shell.clear_calls();
  f.shell.set_state(labels::coach, true, false);
  f.on_main([&] { shell::open_coach_window(f.app, "m-1"); });
  EXPECT_TRUE(f.shell.calls_starting("load_url").empty());
  EXPECT_EQ(f.shell.calls_starting("show_window coach").size(), 1u);
  EXPECT_EQ(f.shell.calls_starting("unminimize_window coach").size(), 1u);
  EXPECT_EQ(f.shell.calls_starting("focus_window coach").size(), 1u);

  // Another meeting: its page in the same window.
  f.on_main([&] { shell::open_coach_window(f.app, "m-2"); });
  EXPECT_EQ(f.shell.calls_starting("create_window").size(), 0u);
  EXPECT_EQ(f.shell.webview(labels::coach)->url, "https://app.tessaril.example/meeting/m-2");
  EXPECT_EQ(coach_meeting_of(f.app), "m-2");

  // The page resized by the user still fills the window.
  f.shell.set_geometry(labels::coach, {1504, 16}, {500, 700});
  f.shell.fire(labels::coach, platform::WindowEvent::resized);
  EXPECT_EQ(f.shell.webview(labels::coach)->bounds.width, 500);
  EXPECT_EQ(f.shell.webview(labels::coach)->bounds.height, 700);
}

TEST(CoachWindow, AMeetingIdThatIsNotOneOpensNothing) {
  for (const std::string& id : {std::string(65, 'a'), std::string("a/b"), std::string("caf\xc3\xa9"), std::string()}) {
    test::LogCapture logs;
    test::ShellFixture f;
    f.manage_state();
    f.on_main([&] { shell::open_coach_window(f.app, id); });
    EXPECT_FALSE(f.shell.window(labels::coach)) << id;
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "warning", "live coaching: the meeting id is not one"))
        << id;
  }
  EXPECT_TRUE(shell::is_meeting_id(std::string(64, 'a')));
  EXPECT_TRUE(shell::is_meeting_id("Ab-9_z"));
}

TEST(CoachWindow, ALinkElsewhereOnThePortalClosesItAndShowsThatPageInTheMainWindow) {
  test::ShellFixture f;
  f.manage_state();
  f.on_main([&] { shell::open_coach_window(f.app, "m-1"); });
  EXPECT_EQ(f.shell.navigate(labels::coach, "https://app.tessaril.example/meeting/m-9"),
            platform::NavigationAnswer::allow);
  EXPECT_EQ(f.shell.navigate(labels::coach, "https://other.example/page"), platform::NavigationAnswer::cancel);
  EXPECT_EQ(f.opener.opened(), std::vector<std::string>{"https://other.example/page"});
  EXPECT_TRUE(f.shell.window(labels::coach));

  EXPECT_EQ(f.shell.navigate(labels::coach, "https://app.tessaril.example/dashboard?x=1#y"),
            platform::NavigationAnswer::cancel);
  f.settle();
  EXPECT_FALSE(f.shell.window(labels::coach));
  EXPECT_EQ(coach_meeting_of(f.app), std::nullopt);
  auto portal = f.shell.webview(labels::portal);
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->url, "https://app.tessaril.example/dashboard?x=1#y");

  f.shell.request_new_window(labels::portal, "https://elsewhere.example/");
  EXPECT_EQ(f.opener.opened().size(), 2u);
}

TEST(CoachWindow, ClosingForgetsTheMeeting) {
  test::ShellFixture f;
  f.manage_state();
  f.on_main([&] { shell::close_coach(f.app); });  // nothing open: nothing happens
  f.on_main([&] { shell::open_coach_window(f.app, "m-1"); });
  f.on_main([&] { shell::close_coach(f.app); });
  EXPECT_FALSE(f.shell.window(labels::coach));
  EXPECT_EQ(coach_meeting_of(f.app), std::nullopt);
  f.on_main([&] { shell::open_coach_window(f.app, "m-1"); });
  EXPECT_TRUE(f.shell.window(labels::coach)) << "a new window for the next opening";
}
