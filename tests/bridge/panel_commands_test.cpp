#include "bridge/panel_commands.h"

#include "shell/main_window.h"
#include "shell/panel.h"
#include "support/bridge_fixture.h"
#include "support/page_calls.h"

#include <gtest/gtest.h>

using namespace tessaril;

namespace {

using test::local;
using test::portal_origin;

struct PanelCommandsFixture : test::BridgeFixture {
  PanelCommandsFixture() { open_portal_window(); }
  std::size_t panels() { return shell.shell.calls_starting("add_webview panel").size(); }
};

}  // namespace

TEST(PanelCommands, SetPanelAnswersTheFlagAfterTheCall) {
  PanelCommandsFixture f;
  EXPECT_EQ(f.call("set_panel", R"({"open":true})", "main", "status", local).text, "true");
  EXPECT_TRUE(f.shell.shell.webview("panel"));
  EXPECT_EQ(f.call("set_panel", R"({"open":true})", "main", "status", local).text, "true");
  EXPECT_EQ(f.panels(), 1u);
  EXPECT_EQ(f.call("set_panel", R"({"open":false})", "main", "panel", local).text, "false");
  EXPECT_EQ(f.call("set_panel", R"({"open":false})", "main", "panel", local).text, "false");
  EXPECT_EQ(f.call("set_panel", "{}", "main", "status", local).text,
            "invalid args `open` for command `set_panel`: command set_panel missing required key open");

  f.shell.shell.fail("add_webview panel");
  f.shell.shell.destroy_window("main");
  EXPECT_EQ(f.call("set_panel", R"({"open":true})", "bar", "bar", local).text, "false");
}

TEST(PanelCommands, OpenRecorderOpensOnePanelAndAnswersNull) {
  PanelCommandsFixture f;
  EXPECT_EQ(f.call("open_recorder", "{}", "main", "portal", portal_origin).text, "null");
  EXPECT_EQ(f.call("open_recorder", "{}", "main", "portal", portal_origin).text, "null");
  EXPECT_EQ(f.panels(), 1u);
  EXPECT_TRUE(tessaril::shell::panel_open(f.shell.app));
}

TEST(PanelCommands, RecordNowOnlyFromItsOwnWindowAndThePanelWhenTheRecorderSaysNo) {
  PanelCommandsFixture f;
  EXPECT_EQ(f.call("record_now", "{}", "main", "portal", portal_origin).text,
            "Tessaril starts a recording only from a press in its own window.");
  EXPECT_FALSE(f.app->requests.try_receive()) << "nothing is asked";

  f.shell.shell.set_focused("main", true);
  auto [reply, slot] = test::captured_reply();
  f.shell.shell.page_call(test::page_call("record_now", "{}", "main", "portal", portal_origin), std::move(reply));
  f.shell.settle();
  auto request = f.app->requests.try_receive();
  ASSERT_TRUE(request);
  auto* start = std::get_if<recorder::request::Start>(&*request);
  ASSERT_TRUE(start);
  start->reply.send(tl::unexpected(std::string("A recording is already running.")));
  f.shell.settle();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->text, "\"panel\"");
  EXPECT_TRUE(tessaril::shell::panel_open(f.shell.app));
}
