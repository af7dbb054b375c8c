#include "bridge/window_commands.h"

#include "shell/labels.h"
#include "shell/layout.h"
#include "shell/loading.h"
#include "shell/main_window.h"
#include "support/bridge_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace tessaril;
using shell::CompanionBar;
namespace labels = shell::labels;

namespace {

using test::portal_origin;
using test::local;

// The commands as the portal and the offline page call them, through the
// permission check, with the main window built.
struct WindowCommandsFixture : test::BridgeFixture {
  WindowCommandsFixture() { open_portal_window(); }
  test::PageAnswer portal(const std::string& command, const std::string& payload) {
    return call(command, payload, "main", labels::portal, portal_origin);
  }
  test::PageAnswer offline_page(const std::string& payload) {
    return call("retry_portal", payload, "main", labels::offline, local);
  }
  shell::WindowRecords& records() { return shell.app.records(); }
};

}  // namespace

TEST(WindowCommands, PortalReadyAnswersNullAndTakesTheLoadingScreenDown) {
  test::LogCapture logs;
  WindowCommandsFixture f;
  ASSERT_TRUE(shell::loading::is_up(f.shell.app));
  EXPECT_EQ(f.portal("portal_ready", "{}").text, "null");
  EXPECT_FALSE(shell::loading::is_up(f.shell.app));
  EXPECT_EQ(f.portal("portal_ready", "{}").text, "null");  // again: nothing more
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::loading", "info",
                            "the website drew its first screen 0 ms after the window opened"));
}

TEST(WindowCommands, CompanionBarSetsTheBarStateStandsDownTheStripTimerAndLaysOut) {
  struct {
    const char* payload;
    const char* answer;
    CompanionBar bar;
    bool strip_shown;
  } rows[] = {
      {R"({"standing":false})", "null", CompanionBar::absent, true},
      {R"({"standing":true})", "null", CompanionBar::stands, false},
      {R"({"standing":"yes"})",
       "invalid args `standing` for command `companion_bar`: invalid type: a string, expected a boolean",
       CompanionBar::unknown, false},
      {"{}", "invalid args `standing` for command `companion_bar`: command companion_bar missing required key standing",
       CompanionBar::unknown, false},
  };
  for (const auto& row : rows) {
    WindowCommandsFixture f;
    const auto before = f.records().navigation.generation.load();
    EXPECT_EQ(f.portal("companion_bar", row.payload).text, row.answer) << row.payload;
    EXPECT_EQ(f.records().layout.companion_bar.load(), row.bar) << row.payload;
    EXPECT_EQ(f.shell.shell.webview(labels::status)->visible, row.strip_shown) << row.payload;
    EXPECT_EQ(f.records().navigation.generation.load(), before + (row.bar == CompanionBar::unknown ? 0 : 1))
        << row.payload;
  }
}

TEST(WindowCommands, SetThemeEmitsThemeChangedOnlyOnAChange) {
  WindowCommandsFixture f;
  struct {
    const char* payload;
    std::size_t emits;  // "theme-changed" so far
    const char* theme;  // get_theme's answer after it
  } rows[] = {
      {R"({"dark":false})", 0, "false"},  // light at start: no change
      {R"({"dark":true})", 1, "true"},
      {R"({"dark":true})", 1, "true"},
      {R"({"dark":false})", 2, "false"},
      {R"({"dark":null})", 2, "false"},  // an argument error changes nothing
  };
  for (const auto& row : rows) {
    (void)f.portal("set_theme", row.payload);
    EXPECT_EQ(f.shell.shell.calls_starting("emit_all theme-changed").size(), row.emits) << row.payload;
    EXPECT_EQ(f.call("get_theme", "{}", "main", labels::status, local).text, row.theme) << row.payload;
  }
  const auto events = f.shell.shell.webview(labels::status)->events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"theme-changed", "true"}));
  EXPECT_EQ(events[1], (std::pair<std::string, std::string>{"theme-changed", "false"}));
}

TEST(WindowCommands, RetryPortalWakesTheOfflinePageOnlyWhileItIsUp) {
  WindowCommandsFixture f;
  // No offline page: null, nothing else.
  EXPECT_EQ(f.offline_page(R"({"byHand":true})").text, "null");
  EXPECT_TRUE(f.shell.shell.calls_starting("load_url").empty());

  f.shell.shell.load_failed(labels::portal, {"https://app.tessaril.example/dashboard",
                                              platform::WebErrorStatus::cannot_connect, ""});
  f.shell.shell.load(labels::portal, platform::LoadStage::finished, "https://app.tessaril.example/dashboard");
  f.shell.settle();
  ASSERT_TRUE(f.records().layout.offline_page.load());
  EXPECT_EQ(f.offline_page(R"({"byHand":1})").text,
            "invalid args `byHand` for command `retry_portal`: invalid type: the integer 1, expected a boolean");
  EXPECT_TRUE(f.shell.shell.calls_starting("load_url").empty());
  EXPECT_EQ(f.offline_page(R"({"byHand":true})").text, "null");
  EXPECT_EQ(f.shell.shell.calls_starting("load_url portal https://app.tessaril.example/dashboard").size(), 1u);
  // The portal may not call it.
  EXPECT_EQ(f.portal("retry_portal", R"({"byHand":true})").text, "Command retry_portal not allowed by ACL");
}
