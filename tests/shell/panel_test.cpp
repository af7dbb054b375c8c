#include "shell/panel.h"

#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/portal_scripts.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaril;
using shell::labels::panel;

namespace {

std::string rect(const platform::LogicalRect& r) {
  return std::to_string(int(r.x)) + " " + std::to_string(int(r.y)) + " " + std::to_string(int(r.width)) + " " +
         std::to_string(int(r.height));
}
std::string rgba(const platform::Rgba& c) {
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
         std::to_string(c.alpha);
}

struct PanelFixture : test::ShellFixture {
  std::atomic<bool> dark{false};
  PanelFixture() {
    manage_state();
    on_main([this] { shell::open_portal(app, std::nullopt); });
    shell.clear_calls();
  }
  void set(bool open) {
    on_main([this, open] { shell::set_panel(app, open, dark); });
  }
  // The "panel-changed" payloads the portal web view heard.
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    const auto portal = shell.webview(shell::labels::portal);
    for (const auto& [event, payload] : portal->events)
      if (event == "panel-changed") out.push_back(payload);
    return out;
  }
};

}  // namespace

TEST(RecorderPanel, OpensBesideThePortalAndIsKeptHiddenWhenClosed) {
  PanelFixture f;
  f.shell.set_geometry(shell::labels::main, {0, 0}, {1000, 700});
  f.set(true);
  auto view = f.shell.webview(panel);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->options.url, "tessaril-app://app/panel.html");
  EXPECT_EQ(rgba(view->options.background), "255,255,255,255");
  EXPECT_TRUE(view->options.scripts.empty());
  EXPECT_EQ(rect(view->bounds), "620 0 380 700");
  EXPECT_TRUE(view->visible);
  EXPECT_EQ(rect(f.shell.webview(shell::labels::portal)->bounds), "0 0 620 700");
  EXPECT_FALSE(f.shell.webview(shell::labels::status)->visible);
  EXPECT_TRUE(shell::panel_open(f.app));
  EXPECT_EQ(f.shell.calls_starting("show_window main").size(), 1u);
  EXPECT_EQ(f.shell.calls_starting("focus_window main").size(), 1u);
  EXPECT_EQ(f.shell.calls_starting("focus_webview panel").size(), 1u) << "opened, the panel has the keyboard";

  f.set(true);  // a second opening makes no second view, and shows the window again
  EXPECT_EQ(f.shell.calls_starting("add_webview panel").size(), 1u);
  EXPECT_EQ(f.shell.calls_starting("show_window main").size(), 2u);
  EXPECT_EQ(f.shell.calls_starting("focus_webview panel").size(), 2u);

  f.set(false);
  EXPECT_EQ(f.shell.calls_starting("focus_webview").size(), 2u) << "closed, hidden, it lets the keyboard go";
  EXPECT_FALSE(shell::panel_open(f.app));
  ASSERT_TRUE(f.shell.webview(panel));  // kept, hidden
  EXPECT_FALSE(f.shell.webview(panel)->visible);
  EXPECT_EQ(rect(f.shell.webview(shell::labels::portal)->bounds), "0 0 1000 700");
  EXPECT_EQ(f.app.records().layout.companion_bar.load(), shell::CompanionBar::unknown);

  f.set(true);  // the same view comes back
  EXPECT_EQ(f.shell.calls_starting("add_webview panel").size(), 1u);
  EXPECT_TRUE(f.shell.webview(panel)->visible);
  EXPECT_EQ(f.heard(), (std::vector<std::string>{"true", "true", "false", "true"}));
}

TEST(RecorderPanel, ClosingAsksThePortalForItsBarAndWithoutAnAnswerTheStripComesBack) {
  using namespace std::chrono_literals;
  PanelFixture f;
  auto asked = [&] {
    const auto scripts = f.shell.webview(shell::labels::portal)->scripts;  // a copy: the view is handed out by value
    return std::count_if(scripts.begin(), scripts.end(), [](const std::string& s) {
      return s.find("window.dispatchEvent(new Event('tessaril-desktop-ask-bar'))") != std::string::npos &&
             s.find("location.hostname !== \"app.tessaril.example\"") != std::string::npos;
    });
  };
  f.set(true);
  EXPECT_EQ(asked(), 0);
  f.set(false);
  EXPECT_EQ(asked(), 1);
  f.settle();
  f.io.advance(5999ms);
  EXPECT_FALSE(f.shell.webview(shell::labels::status)->visible);
  f.io.advance(1ms);
  EXPECT_EQ(f.app.records().layout.companion_bar.load(), shell::CompanionBar::absent);
  EXPECT_TRUE(f.shell.webview(shell::labels::status)->visible);

  // The portal answers within the 6 s: its bar stands and the strip stays away.
  f.set(true);
  f.set(false);
  EXPECT_EQ(asked(), 2);
  f.settle();
  f.on_main([&] { shell::companion_bar_reported(f.app, true); });
  f.io.advance(10s);
  EXPECT_EQ(f.app.records().layout.companion_bar.load(), shell::CompanionBar::stands);
  EXPECT_FALSE(f.shell.webview(shell::labels::status)->visible);
}

TEST(RecorderPanel, ClosingWhileClosedOnlyLaysOutAndSaysSo) {
  PanelFixture f;
  f.app.records().layout.companion_bar.store(shell::CompanionBar::absent);
  const auto generation = f.app.records().navigation.generation.load();
  f.set(false);
  EXPECT_FALSE(f.shell.webview(panel));
  EXPECT_EQ(f.app.records().layout.companion_bar.load(), shell::CompanionBar::absent);
  EXPECT_EQ(f.app.records().navigation.generation.load(), generation);
  EXPECT_TRUE(f.shell.webview(shell::labels::status)->visible);
  EXPECT_EQ(f.heard(), (std::vector<std::string>{"false"}));
  EXPECT_EQ(f.shell.calls_starting("show_window").size(), 0u);
  EXPECT_TRUE(f.shell.webview(shell::labels::portal)->scripts.empty()) << "no ask for the bar";
}

TEST(RecorderPanel, MadeWhileThePortalIsDarkItStartsDark) {
  PanelFixture f;
  f.dark = true;
  f.set(true);
  auto view = f.shell.webview(panel);
  ASSERT_TRUE(view);
  EXPECT_EQ(rgba(view->options.background), "13,17,15,255");
  ASSERT_EQ(view->options.scripts.size(), 1u);
  EXPECT_EQ(view->options.scripts[0].source, "window.__TESSARIL_THEME__ = \"dark\";");
  EXPECT_EQ(view->options.scripts[0].frames, platform::ScriptFrames::top_frame);
}

TEST(RecorderPanel, ANarrowWindowGivesThePanelItsWholeWidth) {
  PanelFixture f;
  f.shell.set_geometry(shell::labels::main, {0, 0}, {300, 700});
  f.set(true);
  EXPECT_EQ(rect(f.shell.webview(panel)->options.bounds), "0 0 300 700");
  EXPECT_EQ(rect(f.shell.webview(panel)->bounds), "0 0 300 700");
}

TEST(RecorderPanel, APanelThatCannotBeMadeLeavesTheFlagClosed) {
  PanelFixture f;
  f.shell.fail("add_webview panel", "no web process");
  f.set(true);
  EXPECT_FALSE(shell::panel_open(f.app));
  EXPECT_EQ(f.heard(), (std::vector<std::string>{"false"}));
  EXPECT_TRUE(f.shell.webview(shell::labels::status));
}

TEST(RecorderPanel, OpeningWithoutAMainWindowBuildsItFirst) {
  test::ShellFixture fx;
  fx.manage_state();
  std::atomic<bool> dark{false};
  fx.on_main([&] { shell::set_panel(fx.app, true, dark); });
  EXPECT_TRUE(fx.shell.has_window(shell::labels::main));
  EXPECT_TRUE(fx.shell.webview(panel));
  EXPECT_EQ(fx.shell.webview(shell::labels::portal)->url, "https://app.tessaril.example/dashboard");
}
