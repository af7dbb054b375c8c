#include "app/app_state.h"
#include "runtime/file_writer.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/window_placement.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaril;
using namespace std::chrono_literals;
using app::Placement;
using platform::Monitor;
using shell::WindowGeometry;

namespace {

const Monitor full_hd{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1};
const Monitor small_screen{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1};
const Monitor right_of_full_hd_at_2{{1920, 0, 3840, 2160}, {1920, 0, 3840, 2160}, 2};

WindowGeometry at(double w, double h, double x, double y, bool maximized = false) {
  return {{w, h}, platform::LogicalPoint{x, y}, maximized};
}

std::string text(const std::optional<WindowGeometry>& g) {
  if (!g) return "no screen";
  return fmt::format("{}x{} at {} maximized {}", g->inner_size.width, g->inner_size.height,
                     g->outer_position ? fmt::format("{},{}", g->outer_position->x, g->outer_position->y) : "centre",
                     g->maximized);
}

}  // namespace

TEST(RestoredGeometry, ARememberedPlacementIsPutOnTodaysScreens) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    const char* name;
    Placement remembered;
    std::vector<Monitor> monitors;
    std::optional<WindowGeometry> want;
  } rows[] = {
      {"on screen: as it was", {100, 80, 1000, 700, false, 1}, {full_hd}, at(1000, 700, 100, 80)},
      {"maximized stays maximized", {100, 80, 1000, 700, true, 1}, {full_hd}, at(1000, 700, 100, 80, true)},
      {"its monitor unplugged", {3000, 80, 1000, 700, false, 1}, {full_hd}, std::nullopt},
      {"exactly 120 of its width on the screen", {1800, 80, 1000, 700, false, 1}, {full_hd}, at(1000, 700, 904, 80)},
      {"119 of its width on the screen", {1801, 80, 1000, 700, false, 1}, {full_hd}, std::nullopt},
      {"top edge 8 above the work area", {100, -8, 1000, 700, false, 1}, {full_hd}, at(1000, 700, 100, 0)},
      {"top edge 9 above the work area", {100, -9, 1000, 700, false, 1}, {full_hd}, std::nullopt},
      {"top edge 32 above the work area's bottom", {100, 1008, 1000, 700, false, 1}, {full_hd}, at(1000, 700, 100, 300)},
      {"top edge 31 above the work area's bottom", {100, 1009, 1000, 700, false, 1}, {full_hd}, std::nullopt},
      {"wider than the work area: fitted, pushed to its left edge", {50, 0, 2000, 700, false, 1}, {small_screen},
       at(1264, 700, 0, 0)},
      {"smaller than the minimum comes back at the minimum", {100, 80, 500, 300, false, 1}, {full_hd},
       at(880, 600, 100, 80)},
      {"taken at scale 1.5, shown at scale 1: same size, same physical place", {100, 100, 1000, 700, false, 1.5},
       {full_hd}, at(1000, 700, 150, 150)},
      {"the corner converts onto a monitor of another scale", {1850, 100, 1000, 700, false, 1},
       {full_hd, right_of_full_hd_at_2}, std::nullopt},
      {"the other monitor alone", {1850, 100, 1000, 700, false, 1}, {right_of_full_hd_at_2}, at(1000, 700, 960, 50)},
      {"implausible scale", {100, 80, 1000, 700, false, 9}, {full_hd}, std::nullopt},
      {"a number that is not", {nan, 80, 1000, 700, false, 1}, {full_hd}, std::nullopt},
      {"no monitors", {100, 80, 1000, 700, false, 1}, {}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text(shell::fit_to_screens(row.remembered, row.monitors)), text(row.want)) << row.name;
  }
}

TEST(RestoredGeometry, WithoutAPlaceOnScreenTheWindowOpensMaximizedAndSaysWhy) {
  test::ShellFixture fx;
  test::LogCapture logs;
  const auto centred_maximized = text(WindowGeometry{{1280, 840}, std::nullopt, true});
  EXPECT_EQ(text(fx.on_main([&] { return shell::restored_geometry(fx.app); })), centred_maximized);  // no application state yet

  fx.manage_state();
  EXPECT_EQ(text(fx.on_main([&] { return shell::restored_geometry(fx.app); })), centred_maximized);  // nothing remembered
  EXPECT_TRUE(logs.lines().empty());

  test::ShellFixture remembered;
  remembered.manage_state(app::settings::default_settings(), Placement{3000, 80, 1000, 700, false, 1});
  EXPECT_EQ(text(remembered.on_main([&] { return shell::restored_geometry(remembered.app); })), centred_maximized);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "info",
                            "where the window was left is on no screen now, so it opens filling the screen"));

  remembered.shell.fail("monitors", "no display");
  EXPECT_EQ(text(remembered.on_main([&] { return shell::restored_geometry(remembered.app); })), centred_maximized);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "warning",
                            "the screens could not be read, so the window opens filling the screen: no display"));
}

TEST(RememberPlacement, WhatAReadingOfTheWindowLeavesInTheRecord) {
  using shell::WindowReading;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Placement saved{100, 80, 1000, 700, false, 1.5};
  struct {
    const char* name;
    WindowReading reading;
    std::optional<Placement> remembered;
    std::optional<Placement> want;
  } rows[] = {
      {"moved at scale 1", {100, 80, 1000, 700, false, false, 1}, std::nullopt, Placement{100, 80, 1000, 700, false, 1}},
      {"logical at scale 2", {200, 160, 2000, 1400, false, false, 2}, std::nullopt,
       Placement{100, 80, 1000, 700, false, 2}},
      {"the same as remembered", {150, 120, 1500, 1050, false, false, 1.5}, saved, std::nullopt},
      {"minimized", {100, 80, 1000, 700, true, false, 1}, std::nullopt, std::nullopt},
      {"parked by the window system", {-32000, -32000, 160, 28, false, false, 1}, std::nullopt, std::nullopt},
      {"far left but not parked", {-32000, 5, 1000, 700, false, false, 1}, std::nullopt,
       Placement{-32000, 5, 1000, 700, false, 1}},
      {"no width", {100, 80, 0, 700, false, false, 1}, std::nullopt, std::nullopt},
      {"no scale", {100, 80, 1000, 700, false, false, 0}, std::nullopt, std::nullopt},
      {"a number that is not", {nan, 80, 1000, 700, false, false, 1}, std::nullopt, std::nullopt},
      {"maximized, never saved: 1280 x 840 centred", {0, 0, 1920, 1040, false, true, 1}, std::nullopt,
       Placement{320, 100, 1280, 840, true, 1}},
      {"maximized over the remembered rectangle: it is kept", {0, 0, 1920, 1040, false, true, 1}, saved,
       Placement{100, 80, 1000, 700, true, 1.5}},
      {"maximized elsewhere: its size centred", {0, 0, 1920, 1040, false, true, 1},
       Placement{2500, 100, 1000, 700, false, 1}, Placement{460, 170, 1000, 700, true, 1}},
      {"maximized on a small screen: at least 8 in", {0, 0, 1000, 700, false, true, 1}, std::nullopt,
       Placement{8, 8, 1280, 840, true, 1}},
  };
  for (const auto& row : rows) {
    auto got = shell::placement_to_remember(row.reading, row.remembered);
    EXPECT_EQ(got.has_value(), row.want.has_value()) << row.name;
    if (got && row.want) {
      EXPECT_EQ(*got, *row.want) << row.name;
    }
  }
}

class PlacementSaves : public ::testing::Test {
 protected:
  test::ShellFixture fx;
  int writes = 0;

  void SetUp() override {
    auto& state = fx.manage_state();
    state.placement.writer().set_step_hook([this](files::SaveStep step) {
      if (step == files::SaveStep::renamed) ++writes;
    });
    fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
    ASSERT_TRUE(fx.shell.has_window(shell::labels::main));
    fx.shell.set_state(shell::labels::main, false, false);
  }
  void move_to(int x, int y) {
    fx.shell.set_geometry(shell::labels::main, {x, y}, {1000, 700});
    fx.shell.fire(shell::labels::main, platform::WindowEvent::moved);
    fx.settle();  // the delayed save starts at once, as on the runtime
  }
  std::optional<Placement> on_disk() { return app::placement::load_placement(fx.folder); }
};

TEST_F(PlacementSaves, FiveMovesWriteOnceASecondAfterTheLast) {
  for (int i = 0; i < 5; ++i) {
    move_to(100 + i, 80);
    fx.io.advance(200ms);
  }
  // The fifth move was at 800 ms; its save is due at 1800 ms.
  fx.io.advance(799ms);
  EXPECT_EQ(writes, 0);
  fx.io.advance(1ms);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(on_disk(), (Placement{104, 80, 1000, 700, false, 1}));
  fx.io.advance(10s);
  EXPECT_EQ(writes, 1);
}

TEST_F(PlacementSaves, ClosingWritesAtOnceAndTheDelayedSaveThenWritesNothing) {
  move_to(300, 200);
  fx.shell.fire(shell::labels::main, platform::WindowEvent::close_requested);
  fx.settle();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(on_disk(), (Placement{300, 200, 1000, 700, false, 1}));
  fx.io.advance(1s);
  EXPECT_EQ(writes, 1);
}

TEST_F(PlacementSaves, AMinimizedWindowLeavesTheRecordAsItWas) {
  move_to(300, 200);
  fx.io.advance(1s);
  ASSERT_EQ(writes, 1);
  fx.shell.set_state(shell::labels::main, true, false);
  fx.shell.set_geometry(shell::labels::main, {-32000, -32000}, {160, 28});
  fx.shell.fire(shell::labels::main, platform::WindowEvent::resized);
  fx.shell.fire(shell::labels::main, platform::WindowEvent::moved);
  fx.io.advance(2s);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(fx.state->placement.current(), (Placement{300, 200, 1000, 700, false, 1}));

  fx.shell.set_state(shell::labels::main, false, false);
  move_to(310, 200);
  fx.io.advance(1s);
  EXPECT_EQ(writes, 2);
}

TEST_F(PlacementSaves, TheNextBuildOpensWhereTheWindowWasLeft) {
  move_to(300, 200);
  fx.io.advance(1s);
  test::ShellFixture next;
  next.manage_state(app::settings::default_settings(), app::placement::load_placement(fx.folder));
  next.on_main([&] { shell::open_portal(next.app, std::nullopt); });
  auto window = next.shell.window(shell::labels::main);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->options.outer_position);
  EXPECT_EQ(window->options.outer_position->x, 300);
  EXPECT_EQ(window->options.outer_position->y, 200);
  EXPECT_EQ(window->options.inner_size.width, 1000);
  EXPECT_EQ(window->options.inner_size.height, 700);
  EXPECT_FALSE(window->options.maximized);
}
