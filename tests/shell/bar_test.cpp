#include "shell/bar.h"

#include "app/process_wide.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "support/fake_notifier.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

#include <variant>

using namespace tessaril;
using namespace std::chrono_literals;
using platform::Monitor;
using shell::BarSize;
namespace labels = shell::labels;

namespace {

struct BarFixture : test::ShellFixture {
  app::ProcessWide process;
  BarSize size() {
    std::lock_guard lock(app.records().bar.mutex);
    return app.records().bar.size;
  }
  void set_size(BarSize s) {
    std::lock_guard lock(app.records().bar.mutex);
    app.records().bar.size = s;
  }
  void status(app::RecorderPhase phase, std::optional<std::string> session = std::nullopt) {
    state->status.with([&](app::DesktopState& s) {
      s.phase = phase;
      s.session_id = std::move(session);
    });
  }
  // The main window built and in front.
  void main_in_front() {
    on_main([this] { shell::open_portal(app, std::nullopt); });
    shell.set_focused(labels::main, true);
  }
};

std::string bounds_line(const test::FakeShell& shell) {
  auto lines = shell.calls_starting("set_outer_bounds bar");
  return lines.empty() ? "(none)" : lines.back();
}

}  // namespace

TEST(FloatingBar, OpensAtTheBottomRightOfThePrimaryWorkAreaSixtyFourPixelsSquareInItsOwnScale) {
  struct Row {
    const char* name;
    std::vector<Monitor> monitors;
    bool monitors_fail;
    double scale;  // of the new window
    double x, y;   // where it is built, logical
    const char* bounds;
    const char* logged;
  };
  const std::vector<Row> rows{
      {"1920 x 1080 at scale 1 with a 40 px taskbar", {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true}},
       false, 1, 1840, 960, "set_outer_bounds bar 1840 960 64 64", "floating bar opened at (1840, 960)"},
      {"scale 1.5", {Monitor{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5, true}}, false, 1.5, 1840, 960,
       "set_outer_bounds bar 2760 1440 96 96", "floating bar opened at (1840, 960)"},
      {"a work area under 80 px wide: its left edge", {Monitor{{0, 0, 1920, 1080}, {100, 0, 70, 1040}, 1, true}},
       false, 1, 100, 960, "set_outer_bounds bar 100 960 64 64", "floating bar opened at (100, 960)"},
      {"the primary one of two", {Monitor{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1, false},
                                  Monitor{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}, 1, true}},
       false, 1, 3120, 960, "set_outer_bounds bar 3120 960 64 64", "floating bar opened at (3120, 960)"},
      {"no primary monitor", {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, false}}, false, 1, 1200, 900,
       "set_outer_bounds bar 1200 900 64 64", "floating bar opened at (1200, 900)"},
      {"no monitor", {}, false, 1, 1200, 900, "set_outer_bounds bar 1200 900 64 64",
       "floating bar opened at (1200, 900)"},
      {"the monitors cannot be had", {}, true, 1, 1200, 900, "set_outer_bounds bar 1200 900 64 64",
       "floating bar opened at (1200, 900)"},
  };
  for (const auto& row : rows) {
    test::LogCapture logs;
    BarFixture f;
    f.shell.set_monitors(row.monitors);
    if (row.monitors_fail) f.shell.fail("monitors");
    f.shell.set_new_window_scale(row.scale);
    f.set_size(BarSize::open_left);  // left over from a bar that went while open
    f.on_main([&] { shell::open_bar(f.app); });
    auto window = f.shell.window(labels::bar);
    ASSERT_TRUE(window) << row.name;
    const auto& o = window->options;
    ASSERT_TRUE(o.outer_position) << row.name;
    EXPECT_EQ(o.outer_position->x, row.x) << row.name;
    EXPECT_EQ(o.outer_position->y, row.y) << row.name;
    EXPECT_EQ(bounds_line(f.shell), row.bounds) << row.name;
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "info", row.logged)) << row.name;
    EXPECT_EQ(f.size(), BarSize::collapsed) << row.name;
    EXPECT_TRUE(window->visible) << row.name;
  }
}

TEST(FloatingBar, IsACompanionWindowWithATransparentPageThatFillsIt) {
  BarFixture f;
  f.shell.set_new_window_scale(1.5);
  f.on_main([&] { shell::open_bar(f.app); });
  auto window = f.shell.window(labels::bar);
  ASSERT_TRUE(window);
  const auto& o = window->options;
  EXPECT_EQ(o.title, "Tessaril is recording");
  EXPECT_TRUE(o.companion);
  EXPECT_FALSE(o.resizable);
  EXPECT_EQ(o.background.alpha, 0);
  EXPECT_EQ(o.inner_size.width, 64);
  EXPECT_EQ(o.inner_size.height, 64);
  auto page = f.shell.webview(labels::bar);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->window, labels::bar);
  EXPECT_EQ(page->options.url, "tessaril-app://app/bar.html");
  EXPECT_EQ(page->options.background.alpha, 0);
  EXPECT_EQ(page->bounds.width, 64);  // 96 physical pixels at 1.5
  EXPECT_EQ(page->bounds.height, 64);
  EXPECT_TRUE(f.shell.calls_starting("focus_window bar").empty());
}

TEST(FloatingBar, OpensHiddenWhileTheMainWindowIsInFront) {
  test::LogCapture logs;
  BarFixture f;
  f.main_in_front();
  f.on_main([&] { shell::open_bar(f.app); });
  auto window = f.shell.window(labels::bar);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->visible);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "info",
                            "floating bar opened at (1840, 960), stepping aside while the Tessaril window is in front"));
  EXPECT_TRUE(f.shell.window(labels::main)->focused) << "the main window keeps the focus";
}

TEST(FloatingBar, AFailedBuildIsLoggedAndLeavesNoBar) {
  for (const char* failing : {"create_window", "add_webview bar"}) {
    test::LogCapture logs;
    BarFixture f;
    f.shell.fail(failing, "no display");
    f.on_main([&] { shell::open_bar(f.app); });
    EXPECT_FALSE(f.shell.window(labels::bar)) << failing;
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "error", "the floating bar could not open: no display"))
        << failing;
  }
}

TEST(FloatingBar, ClosingDestroysItAndTheNextOpeningStartsCollapsed) {
  BarFixture f;
  f.on_main([&] { shell::open_bar(f.app); });
  f.on_main([&] { shell::expand_bar(f.app, true, true); });
  ASSERT_EQ(f.size(), BarSize::open_left);
  f.on_main([&] { shell::close_bar(f.app); });
  EXPECT_FALSE(f.shell.window(labels::bar));
  EXPECT_EQ(f.size(), BarSize::collapsed);
  f.on_main([&] { shell::open_bar(f.app); });
  EXPECT_EQ(f.shell.window(labels::bar)->size.width, 64);

  // With no bar, closing changes nothing, the size state included.
  f.on_main([&] { shell::close_bar(f.app); });
  f.set_size(BarSize::open_right);
  f.shell.clear_calls();
  f.on_main([&] { shell::close_bar(f.app); });
  EXPECT_EQ(f.size(), BarSize::open_right);
  EXPECT_TRUE(f.shell.calls_starting("destroy_window").empty());
}

TEST(FloatingBar, TheInUseRuleAndTheMeetingItIsAbout) {
  using app::RecorderPhase;
  struct Row {
    RecorderPhase phase;
    bool notetaker_bar, notetaker;
    bool in_use;
    std::optional<std::string> meeting;
  };
  const Row rows[] = {
      {RecorderPhase::idle, true, false, false, std::nullopt},
      {RecorderPhase::detected, true, false, false, std::nullopt},
      {RecorderPhase::waiting, true, false, false, std::nullopt},
      {RecorderPhase::starting, false, false, true, "s-1"},
      {RecorderPhase::recording, false, true, true, "s-1"},
      {RecorderPhase::stopping, false, false, true, "s-1"},
      {RecorderPhase::idle, true, true, true, "nt-1"},
      {RecorderPhase::waiting, false, true, false, "nt-1"},  // the notetaker's meeting, but its bar is not wanted
  };
  for (const auto& row : rows) {
    app::DesktopState s;
    s.phase = row.phase;
    s.session_id = "s-1";
    s.notetaker_bar = row.notetaker_bar;
    if (row.notetaker) s.notetaker = app::NotetakerInfo{"nt-1", std::nullopt, std::nullopt};
    EXPECT_EQ(app::bar_in_use(s), row.in_use) << app::phase_name(row.phase) << row.notetaker_bar << row.notetaker;
    EXPECT_EQ(app::meeting_of_status(s), row.meeting) << app::phase_name(row.phase);
  }
}

TEST(FloatingBar, TheDelayedCloseLooksAgainTwelveSecondsLater) {
  using app::RecorderPhase;
  struct Row {
    const char* name;
    bool managed;
    // The status when the delayed close is started, and 5 s later.
    RecorderPhase at_start, after_5s;
    bool notetaker, notetaker_bar;
    bool closed;
  };
  const Row rows[] = {
      {"the recording ended", true, RecorderPhase::idle, RecorderPhase::idle, false, true, true},
      {"a new recording started 5 s later", true, RecorderPhase::idle, RecorderPhase::recording, false, true, false},
      {"the notetaker's meeting goes on", true, RecorderPhase::idle, RecorderPhase::idle, true, true, false},
      {"the notetaker's meeting goes on, its bar not wanted", true, RecorderPhase::idle, RecorderPhase::idle, true,
       false, true},
      {"no application state", false, RecorderPhase::idle, RecorderPhase::idle, false, true, true},
  };
  for (const auto& row : rows) {
    BarFixture f;
    if (row.managed) {
      f.manage_state();
      f.state->status.with([&](app::DesktopState& s) {
        s.phase = row.at_start;
        s.notetaker_bar = row.notetaker_bar;
        if (row.notetaker) s.notetaker = app::NotetakerInfo{"nt-1", std::nullopt, std::nullopt};
      });
    }
    f.on_main([&] { shell::open_bar(f.app); });
    f.on_main([&] { shell::close_bar_later(f.app); });
    f.settle();
    EXPECT_TRUE(f.shell.window(labels::bar)) << row.name << ": it goes later, not at once";
    f.io.advance(5s);
    if (row.managed) f.status(row.after_5s, "s-2");
    f.io.advance(6999ms);
    EXPECT_TRUE(f.shell.window(labels::bar)) << row.name << ": still there before 12 s";
    f.io.advance(1ms);
    EXPECT_EQ(!f.shell.window(labels::bar), row.closed) << row.name;
  }
}

TEST(FloatingBar, ExpandingOpensItTowardsOneSideFromItsOwnCornerWithinTheWorkAreaAndCollapsingPutsItBack) {
  struct Step {
    bool expanded, left;
    std::optional<platform::PhysicalPoint> drag;  // the page moves the window first
    const char* bounds;  // the last placement afterwards
    BarSize size;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // At scale 1.5 the bar rests at (2760, 1440) of a 2880 x 1560 work area;
  // the window manager has since shown it elsewhere, which changes nothing.
  const std::vector<Row> rows{
      {"to the left, and back",
       {{true, true, {}, "set_outer_bounds bar 1983 1440 873 96", BarSize::open_left},
        {false, false, {}, "set_outer_bounds bar 2760 1440 96 96", BarSize::collapsed}}},
      {"to the right it would leave the work area: it stays within, and comes back to its corner",
       {{true, false, {}, "set_outer_bounds bar 2007 1440 873 96", BarSize::open_right},
        {false, false, {}, "set_outer_bounds bar 2760 1440 96 96", BarSize::collapsed}}},
      {"dragged while open: it closes where the drag took its circle",
       {{true, true, {}, "set_outer_bounds bar 1983 1440 873 96", BarSize::open_left},
        {false, false, platform::PhysicalPoint{1933, 1390}, "set_outer_bounds bar 2710 1390 96 96",
         BarSize::collapsed}}},
      {"dragged at rest: it opens from where it rests",
       {{true, true, platform::PhysicalPoint{1500, 700}, "set_outer_bounds bar 723 700 873 96", BarSize::open_left},
        {false, false, {}, "set_outer_bounds bar 1500 700 96 96", BarSize::collapsed}}},
      {"an open bar is not moved to the other side",
       {{true, false, {}, "set_outer_bounds bar 2007 1440 873 96", BarSize::open_right},
        {true, true, {}, "set_outer_bounds bar 2007 1440 873 96", BarSize::open_right}}},
      {"collapsing a collapsed bar changes nothing", {{false, false, {}, "(none)", BarSize::collapsed}}},
  };
  for (const auto& row : rows) {
    BarFixture f;
    f.shell.set_monitors({Monitor{{0, 0, 2880, 1620}, {0, 0, 2880, 1560}, 1.5, true}});
    f.shell.set_new_window_scale(1.5);
    f.on_main([&] { shell::open_bar(f.app); });
    f.shell.set_geometry(labels::bar, {0, 505}, {96, 96});
    f.shell.clear_calls();
    for (const auto& step : row.steps) {
      if (step.drag) {
        f.on_main([&] { ASSERT_TRUE(f.shell.set_outer_position(labels::bar, *step.drag)) << row.name; });
      }
      f.on_main([&] { shell::expand_bar(f.app, step.expanded, step.left); });
      EXPECT_EQ(bounds_line(f.shell), step.bounds) << row.name;
      EXPECT_EQ(f.size(), step.size) << row.name;
    }
  }
}

TEST(FloatingBar, ExpandingWithoutABarOrItsPlaceChangesNothing) {
  BarFixture f;
  f.on_main([&] { shell::expand_bar(f.app, true, true); });
  EXPECT_EQ(f.size(), BarSize::collapsed);
  f.on_main([&] { shell::open_bar(f.app); });
  for (const char* failing : {"placed_position", "scale_factor"}) {
    f.shell.clear_calls();
    f.shell.fail(failing);
    f.on_main([&] { shell::expand_bar(f.app, true, true); });
    f.shell.heal(failing);
    EXPECT_EQ(f.size(), BarSize::collapsed) << failing;
    EXPECT_TRUE(f.shell.calls_starting("set_outer_bounds").empty()) << failing;
  }
}

TEST(FloatingBar, BringingItUpForgetsTheDismissalAndTellsWhetherItCanBeSeen) {
  struct Row {
    const char* name;
    bool main_in_front;
    bool build_fails;
    bool answer;
  };
  const Row rows[] = {
      {"another program in front", false, false, true},
      {"the main window in front", true, false, false},
      {"the bar cannot be built", false, true, false},
  };
  for (const auto& row : rows) {
    BarFixture f;
    f.process.bar_dismissal.with([](app::BarDismissal& d) { d = app::bar_dismissal::DismissedFor{"s-1"}; });
    if (row.main_in_front) f.main_in_front();
    if (row.build_fails) f.shell.fail("create_window");
    EXPECT_EQ(f.on_main([&] { return shell::bring_up_bar(f.app, f.process); }), row.answer) << row.name;
    EXPECT_TRUE(std::holds_alternative<app::bar_dismissal::NotDismissed>(f.process.bar_dismissal.copy())) << row.name;
    EXPECT_EQ(f.shell.window(labels::bar).has_value(), !row.build_fails) << row.name;
  }
}

// The record shortcut's first press during a recording: the bar says how to
// stop; where it cannot be seen, a notification says it.
TEST(FloatingBar, TheStopHintBringsTheBarBackOrShowsTheNotice) {
  for (const bool main_in_front : {false, true}) {
    BarFixture f;
    test::FakeNotifier notifier;
    shell::ShellFloatingBar bar(f.app, f.process, notifier);
    f.process.bar_dismissal.with([](app::BarDismissal& d) { d = app::bar_dismissal::DismissedUnknown{}; });
    if (main_in_front) f.main_in_front();
    bar.show_stop_hint();
    f.settle();
    EXPECT_TRUE(f.shell.window(labels::bar)) << main_in_front;
    if (main_in_front) {
      ASSERT_EQ(notifier.shown.size(), 1u);
      EXPECT_EQ(notifier.shown[0].first, "Tessaril is recording");
      EXPECT_EQ(notifier.shown[0].second, "Press Ctrl+Alt+Shift+R again to stop and save");
    } else {
      EXPECT_TRUE(notifier.shown.empty());
      EXPECT_TRUE(f.shell.window(labels::bar)->visible);
    }
  }
}
