#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/portal_scripts.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

using namespace tessaril;
using namespace std::chrono_literals;
using shell::CompanionBar;
namespace labels = shell::labels;

TEST(PortalScripts, TheGuardIsExactAndQuotesTheHostAsJson) {
  EXPECT_EQ(shell::portal_guard_script("app.tessaril.example", "window.dispatchEvent(new Event('focus'))"),
            "(() => { if (location.hostname !== \"app.tessaril.example\") return; "
            "window.dispatchEvent(new Event('focus')) })()");
  EXPECT_EQ(shell::portal_guard_script("a\"b\\c", "x()"), R"((() => { if (location.hostname !== "a\"b\\c") return; x() })())");
  EXPECT_EQ(shell::dark_theme_line, std::string("window.__TESSARIL_THEME__ = \"dark\";"));
}

TEST(PortalScripts, ThePortalHostFollowsTheSettingsAndFallsBackToTheBuiltInOne) {
  test::ShellFixture fx;
  EXPECT_EQ(shell::portal_host(fx.app), "app.tessaril.example");  // no state yet
  auto settings = app::settings::default_settings();
  settings.app_origin = "http://127.0.0.1:8080";
  fx.manage_state(settings);
  EXPECT_EQ(shell::portal_host(fx.app), "127.0.0.1");
}

TEST(PortalScripts, TheDocumentStartScriptsCarryThePortalHostAndTheVersion) {
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  const auto portal = fx.shell.webview(labels::portal);
  const auto& scripts = portal->options.scripts;
  ASSERT_EQ(scripts.size(), 2u);
  for (const auto& s : scripts) {
    EXPECT_EQ(s.frames, platform::ScriptFrames::top_frame);
    EXPECT_TRUE(s.world.empty());
    EXPECT_NE(s.source.find("location.hostname !== \"app.tessaril.example\""), std::string::npos);
    EXPECT_EQ(s.source.find("__HOST__"), std::string::npos);
  }
  EXPECT_NE(scripts[0].source.find("version: \"0.1.32\""), std::string::npos);
  EXPECT_NE(scripts[1].source.find("set_theme"), std::string::npos);
}

TEST(StripTimer, SixSecondsAfterALoadWithoutAReportTheStripComesIn) {
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  fx.shell.navigate(labels::portal, "https://app.tessaril.example/dashboard");
  fx.shell.load(labels::portal, platform::LoadStage::finished, "https://app.tessaril.example/dashboard");
  fx.settle();
  fx.io.advance(5999ms);
  EXPECT_EQ(fx.app.records().layout.companion_bar.load(), CompanionBar::unknown);
  EXPECT_FALSE(fx.shell.webview(labels::status)->visible);
  fx.io.advance(1ms);
  EXPECT_EQ(fx.app.records().layout.companion_bar.load(), CompanionBar::absent);
  EXPECT_TRUE(fx.shell.webview(labels::status)->visible);
}

TEST(StripTimer, OnTheShellsOwnMainThreadItsLayoutRunsThereAndNoWorkerWaitsForIt) {
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  fx.settle();
  fx.run_own_main_thread();
  fx.shell.navigate(labels::portal, "https://app.tessaril.example/dashboard");
  fx.shell.load(labels::portal, platform::LoadStage::finished, "https://app.tessaril.example/dashboard");
  fx.settle();
  fx.io.advance(6s);
  EXPECT_EQ(fx.app.records().layout.companion_bar.load(), CompanionBar::absent);
  EXPECT_TRUE(fx.shell.webview(labels::status)->visible);
  EXPECT_EQ(fx.shell.waited(), std::vector<std::string>{});
}

TEST(StripTimer, OnlyTheLatestLoadsTimerActsAndAReportMakesItStandDown) {
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  const auto page = "https://app.tessaril.example/dashboard";
  auto load = [&] {
    fx.shell.navigate(labels::portal, page);
    fx.shell.load(labels::portal, platform::LoadStage::finished, page);
    fx.settle();
  };
  load();
  fx.io.advance(3s);
  load();  // a second load 3 s later: the first timer finds a newer navigation
  fx.io.advance(3s);
  EXPECT_EQ(fx.app.records().layout.companion_bar.load(), CompanionBar::unknown);
  fx.io.advance(3s);
  EXPECT_EQ(fx.app.records().layout.companion_bar.load(), CompanionBar::absent);

  // A report within the 6 s: the bar stands and the timer stands down.
  load();
  fx.on_main([&] { shell::companion_bar_reported(fx.app, true); });
  EXPECT_FALSE(fx.shell.webview(labels::status)->visible);
  fx.io.advance(10s);
  EXPECT_EQ(fx.app.records().layout.companion_bar.load(), CompanionBar::stands);
  // A report after the timer still sets what it reports.
  load();
  fx.io.advance(6s);
  EXPECT_TRUE(fx.shell.webview(labels::status)->visible);
  fx.on_main([&] { shell::companion_bar_reported(fx.app, true); });
  EXPECT_FALSE(fx.shell.webview(labels::status)->visible);
}
