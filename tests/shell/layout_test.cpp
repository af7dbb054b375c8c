#include "shell/labels.h"
#include "shell/layout.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaril;
using platform::LogicalRect;
using shell::CompanionBar;

namespace {

struct Placed {
  LogicalRect bounds;
  bool visible;
  bool operator==(const Placed& o) const {
    return bounds.x == o.bounds.x && bounds.y == o.bounds.y && bounds.width == o.bounds.width &&
           bounds.height == o.bounds.height && visible == o.visible;
  }
};

std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << "(" << p.bounds.x << ", " << p.bounds.y << ", " << p.bounds.width << ", " << p.bounds.height << ") "
             << (p.visible ? "shown" : "hidden");
}

struct Row {
  const char* name;
  int physical_width, physical_height;
  double scale;
  bool panel_open, panel_exists;
  CompanionBar bar;
  bool offline, offline_exists, portal_hidden;
  Placed portal, status;
  std::optional<Placed> panel, offline_view;
};

constexpr auto unknown = CompanionBar::unknown;
constexpr auto stands = CompanionBar::stands;
constexpr auto absent = CompanionBar::absent;

// Every web view starts shown at (1, 1, 1, 1), so a row shows what the layout did.
const Row rows[] = {
    {"panel open: portal, panel, strip hidden", 1000, 700, 1, true, true, unknown, false, false, false,
     {{0, 0, 620, 700}, true}, {{0, 700, 1000, 40}, false}, Placed{{620, 0, 380, 700}, true}, {}},
    {"panel open hides the strip whatever the bar", 1000, 700, 1, true, true, absent, false, false, false,
     {{0, 0, 620, 700}, true}, {{0, 700, 1000, 40}, false}, Placed{{620, 0, 380, 700}, true}, {}},
    {"panel open with the offline page: the panel still takes the edge", 1000, 700, 1, true, true, unknown, true, true,
     false, {{0, 0, 620, 700}, false}, {{0, 700, 1000, 40}, false}, Placed{{620, 0, 380, 700}, true},
     Placed{{0, 0, 620, 700}, true}},
    {"panel flag without a panel view counts as closed", 1000, 700, 1, true, false, absent, false, false, false,
     {{0, 0, 1000, 660}, true}, {{0, 660, 1000, 40}, true}, {}, {}},
    {"panel closed, bar unknown: no strip", 1000, 700, 1, false, true, unknown, false, false, false,
     {{0, 0, 1000, 700}, true}, {{0, 700, 1000, 40}, false}, Placed{{1, 1, 1, 1}, false}, {}},
    {"the portal's own bar stands: no strip", 1280, 840, 1, false, false, stands, false, false, false,
     {{0, 0, 1280, 840}, true}, {{0, 840, 1280, 40}, false}, {}, {}},
    {"no portal bar: the strip is due", 1280, 840, 1, false, false, absent, false, false, false,
     {{0, 0, 1280, 800}, true}, {{0, 800, 1280, 40}, true}, {}, {}},
    {"offline page shown, panel closed", 1000, 700, 1, false, false, unknown, true, true, false,
     {{0, 0, 1000, 660}, false}, {{0, 660, 1000, 40}, true}, {}, Placed{{0, 0, 1000, 660}, true}},
    {"offline flag before its view exists: the portal stays", 1000, 700, 1, false, false, unknown, true, false, false,
     {{0, 0, 1000, 660}, true}, {{0, 660, 1000, 40}, true}, {}, {}},
    {"offline view kept hidden when the flag is down", 1000, 700, 1, false, false, absent, false, true, false,
     {{0, 0, 1000, 660}, true}, {{0, 660, 1000, 40}, true}, {}, Placed{{1, 1, 1, 1}, false}},
    {"portal hidden flag", 1000, 700, 1, false, false, unknown, false, false, true,
     {{0, 0, 1000, 700}, false}, {{0, 700, 1000, 40}, false}, {}, {}},
    {"narrower than the panel: the panel takes it all", 300, 700, 1, true, true, unknown, false, false, false,
     {{0, 0, 0, 700}, true}, {{0, 700, 300, 40}, false}, Placed{{0, 0, 300, 700}, true}, {}},
    {"scale 2: logical pixels", 2000, 1400, 2, true, true, unknown, false, false, false,
     {{0, 0, 620, 700}, true}, {{0, 700, 1000, 40}, false}, Placed{{620, 0, 380, 700}, true}, {}},
    {"scale 9 still lays out", 9000, 6300, 9, false, false, absent, false, false, false,
     {{0, 0, 1000, 660}, true}, {{0, 660, 1000, 40}, true}, {}, {}},
    {"short window: the portal height is never negative", 1000, 30, 1, false, false, absent, false, false, false,
     {{0, 0, 1000, 0}, true}, {{0, 0, 1000, 40}, true}, {}, {}},
};

class Layout : public ::testing::Test {
 protected:
  test::ShellFixture fx;

  void add(const std::string& label) {
    platform::WebViewOptions o;
    o.label = label;
    o.bounds = {1, 1, 1, 1};
    ASSERT_TRUE(fx.on_main([&] { return fx.shell.add_webview(shell::labels::main, o); }));
  }
  void make_window(int width, int height, double scale) {
    fx.shell.set_new_window_scale(scale);
    platform::WindowOptions w;
    w.label = shell::labels::main;
    ASSERT_TRUE(fx.on_main([&] { return fx.shell.create_window(w); }));
    fx.shell.set_geometry(shell::labels::main, {0, 0}, {width, height});
    add(shell::labels::portal);
    add(shell::labels::status);
  }
  // The layout runs where the program runs it: on the main thread.
  void layout() { fx.on_main([this] { shell::layout_main_window(fx.app); }); }
  Placed placed(const std::string& label) {
    auto v = fx.shell.webview(label);
    return {v->bounds, v->visible};
  }
};

}  // namespace

TEST_F(Layout, TheOneRuleGivesEveryWebViewItsPlace) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fx.on_main([this] { fx.shell.destroy_window(shell::labels::main); });
    make_window(row.physical_width, row.physical_height, row.scale);
    if (row.panel_exists) add(shell::labels::panel);
    if (row.offline_exists) add(shell::labels::offline);
    auto& flags = fx.app.records().layout;
    flags.panel_open = row.panel_open;
    flags.companion_bar = row.bar;
    flags.offline_page = row.offline;
    flags.portal_hidden = row.portal_hidden;

    layout();

    EXPECT_EQ(placed(shell::labels::portal), row.portal);
    EXPECT_EQ(placed(shell::labels::status), row.status);
    if (row.panel) {
      EXPECT_EQ(placed(shell::labels::panel), *row.panel);
    }
    if (row.offline_view) {
      EXPECT_EQ(placed(shell::labels::offline), *row.offline_view);
    }
  }
}

TEST_F(Layout, AMinimizedWindowOrOneThatCannotBeMeasuredMovesNothing) {
  make_window(0, 0, 1);  // a minimized window reports 0 × 0
  fx.shell.clear_calls();
  layout();
  EXPECT_TRUE(fx.shell.calls_starting("set_webview_bounds").empty());

  fx.shell.set_geometry(shell::labels::main, {0, 0}, {1000, 700});
  fx.shell.fail("scale_factor");
  layout();
  EXPECT_TRUE(fx.shell.calls_starting("set_webview_bounds").empty());

  fx.shell.heal("scale_factor");
  layout();
  EXPECT_EQ(fx.shell.calls_starting("set_webview_bounds").size(), 2u);
}

TEST_F(Layout, WithoutTheMainWindowNothingHappens) {
  layout();
  EXPECT_TRUE(fx.shell.calls().empty());
}

TEST(LogicalInnerSize, IsPhysicalOverScaleAndNoneAtOneOrLess) {
  test::FakeShell shell;
  platform::WindowOptions w;
  w.label = "w";
  ASSERT_TRUE(shell.create_window(w));
  struct {
    int width, height;
    double scale;
    std::optional<std::pair<double, double>> want;
  } cases[] = {
      {1500, 900, 1.5, std::pair{1000.0, 600.0}},
      {2, 2, 1, std::pair{2.0, 2.0}},
      {1, 500, 1, std::nullopt},
      {0, 0, 1, std::nullopt},
      {1000, 700, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    shell.set_geometry("w", {0, 0}, {c.width, c.height});
    shell.set_scale("w", c.scale);
    auto got = shell::logical_inner_size(shell, "w");
    if (!c.want) {
      EXPECT_FALSE(got) << c.width << "x" << c.height;
    } else {
      ASSERT_TRUE(got);
      EXPECT_DOUBLE_EQ(got->width, c.want->first);
      EXPECT_DOUBLE_EQ(got->height, c.want->second);
    }
  }
}

TEST(PhysicalExtent, RoundsTheScaledLengthWithinItsBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double logical, scale;
    int want;
  } cases[] = {
      {100, 1.5, 150},  {100.4, 1, 100}, {100.5, 1, 101},        {100, nan, 100}, {100, 0, 100},
      {100, -2, 100},   {100, inf, 100}, {100, 20, 1600},        {100, 0.1, 25},  {-5, 1, 0},
      {nan, 1, 0},      {1e12, 16, 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::physical_extent(c.logical, c.scale), c.want) << c.logical << " " << c.scale;
}
