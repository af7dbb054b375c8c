#include "bridge/page_gate.h"

#include "bridge/state_commands.h"
#include "support/app_state_fixture.h"
#include "support/fake_shell.h"
#include "support/io_fixture.h"
#include "support/page_calls.h"
#include "support/recording_opener.h"

#include <gtest/gtest.h>

using namespace tessaril;
using config::PageKind;

namespace {

using test::local;

struct PageGateFixture {
  test::IoFixture fx;
  test::FakeShell shell;
  test::AppStateFixture app{fx.io.get_executor()};
  std::atomic<bool> portal_dark{false};
  test::RecordingOpener opener;
  config::PermissionAuthority permissions = config::program_permissions().value();
  bridge::Dispatcher dispatcher{fx.io.get_executor(), [this] { return app.state; }};
  std::string portal_origin = "https://app.tessaril.example";
  bridge::PageGate gate{permissions.table, dispatcher, shell, {local, [this] { return portal_origin; }}};

  PageGateFixture() {
    bridge::register_state_commands(dispatcher, {portal_dark, opener, [] { return std::nullopt; }});
    shell.set_page_call_handler([this](platform::PageCall call, platform::PageReply reply) {
      gate.handle(std::move(call), std::move(reply));
    });
    platform::WindowOptions bar;
    bar.label = "bar";
    (void)shell.create_window(bar);
    shell.set_geometry("bar", {1200, 900}, {64, 64});
    // From here on a step that waits for the main thread off it fails the test.
    shell.run_own_main_thread();
    fx.main_thread = shell.drainer();
  }

  test::PageAnswer call(const std::string& command, const std::string& payload, const std::string& window,
                        const std::string& webview, const std::string& origin) {
    auto [reply, slot] = test::captured_reply();
    shell.page_call(test::page_call(command, payload, window, webview, origin), std::move(reply));
    fx.settle();
    return slot->value_or(test::PageAnswer{false, "(no answer)"});
  }
};

}  // namespace

TEST(PageGate, ThePageKindComesFromTheOriginTheEngineReported) {
  const std::string portal = "https://app.tessaril.example";
  struct Case {
    const char* origin;
    const char* configured;
    PageKind kind;
  } cases[] = {
      {"tessaril-app://app", "https://app.tessaril.example", PageKind::local},
      {"https://app.tessaril.example", "https://app.tessaril.example", PageKind::portal},
      {"https://app.tessaril.example", "https://App.Tessaril.example:443", PageKind::portal},
      {"https://app.tessaril.example:8443", "https://app.tessaril.example", PageKind::other},
      {"http://app.tessaril.example", "https://app.tessaril.example", PageKind::other},
      {"https://evil.tessaril.example", "https://app.tessaril.example", PageKind::other},
      {"https://tessaril.example", "https://app.tessaril.example", PageKind::other},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000", PageKind::portal},
      {"http://127.0.0.1:5001", "http://127.0.0.1:5000", PageKind::other},
      {"http://[::1]:5000", "http://127.0.0.1:5000", PageKind::other},
      {"http://[::1]:5000", "http://[::1]:5000", PageKind::portal},
      {"http://localhost:5000", "http://localhost:5000", PageKind::portal},
      // A portal address set by hand to plain http on another computer is granted nothing.
      {"http://portal.example", "http://portal.example", PageKind::other},
      {"http://192.168.1.20:8080", "http://192.168.1.20:8080", PageKind::other},
      {"tessaril-app://app", "tessaril-app://app", PageKind::local},
      {"tessaril-app://other", "https://app.tessaril.example", PageKind::other},
      {"file://", "https://app.tessaril.example", PageKind::other},
      {"null", "https://app.tessaril.example", PageKind::other},
      {"", "https://app.tessaril.example", PageKind::other},
      {"", "", PageKind::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::page_kind(c.origin, local, c.configured), c.kind) << c.origin << " with " << c.configured;
  }
}

TEST(PageGate, CallsRunOnlyWhereTheTableGrantsThem) {
  PageGateFixture f;
  const std::string portal = f.portal_origin;
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    std::string origin;
    bool ok;
    std::string text;  // the error text, or a piece of the answer
  } cases[] = {
      {"get_state", "main", "status", local, true, "\"phase\":\"idle\""},
      {"get_state", "main", "portal", portal, false, "Command get_state not allowed by ACL"},
      {"get_state", "main", "portal", local, false, "Command get_state not allowed by ACL"},
      {"desktop_info", "main", "portal", portal, true, "\"recording\":false"},
      {"desktop_info", "main", "portal", "https://elsewhere.example", false, "Command desktop_info not allowed by ACL"},
      {"get_auth_token", "main", "portal", portal, true, "null"},
      {"get_auth_token", "main", "portal", "", false, "Command get_auth_token not allowed by ACL"},
      {"get_auth_token", "main", "status", local, false, "Command get_auth_token not allowed by ACL"},
      {"get_auth_token", "coach", "coach", portal, true, "null"},
      {"get_theme", "resume", "resume", local, true, "false"},
      {"get_theme", "capture", "capture", local, false, "Command get_theme not allowed by ACL"},
      // Granted, but its body is not built here: the dispatcher does not know it.
      {"set_panel", "main", "status", local, false, "Command set_panel not found"},
      {"get_State", "main", "status", local, false, "Command get_State not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto answer = f.call(c.command, "{}", c.window, c.webview, c.origin);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " from " << c.webview << " at " << c.origin << ": " << answer.text;
    if (c.ok) {
      EXPECT_NE(answer.text.find(c.text), std::string::npos) << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.text);
    }
  }
}

TEST(PageGate, ACustomPortalAddressIsTheOneGranted) {
  PageGateFixture f;
  f.portal_origin = "http://127.0.0.1:5000";
  EXPECT_TRUE(f.call("desktop_info", "{}", "main", "portal", "http://127.0.0.1:5000").ok);
  auto built_in = f.call("desktop_info", "{}", "main", "portal", "https://app.tessaril.example");
  EXPECT_FALSE(built_in.ok);
  EXPECT_EQ(built_in.text, "Command desktop_info not allowed by ACL");
}

TEST(PageGate, APlainHttpPortalOnAnotherComputerIsRefusedTheToken) {
  PageGateFixture f;
  f.portal_origin = "http://portal.example";
  auto token = f.call("get_auth_token", "{}", "main", "portal", "http://portal.example");
  EXPECT_FALSE(token.ok);
  EXPECT_EQ(token.text, "Command get_auth_token not allowed by ACL");
  f.portal_origin = "https://portal.example";
  EXPECT_TRUE(f.call("get_auth_token", "{}", "main", "portal", "https://portal.example").ok);
}

TEST(PageGate, TheShellOperationsOfThePages) {
  PageGateFixture f;
  // Listening: granted to the recorder pages and the card, checked for its event name.
  EXPECT_TRUE(f.call("event:listen", R"({"event":"recorder-state"})", "main", "panel", local).ok);
  EXPECT_TRUE(f.call("event:unlisten", R"({"event":"recorder-state"})", "resume", "resume", local).ok);
  auto no_name = f.call("event:listen", R"({"event":5})", "main", "panel", local);
  EXPECT_EQ(no_name.text, "invalid args `event` for command `event:listen`: invalid type: the integer 5, expected a string");
  EXPECT_EQ(f.call("event:listen", R"({"event":"recorder-state"})", "capture", "capture", local).text,
            "Command event:listen not allowed by ACL");
  EXPECT_EQ(f.call("event:listen", R"({"event":"recorder-state"})", "main", "portal", f.portal_origin).text,
            "Command event:listen not allowed by ACL");

  // Emitting: the recorder panel tells every page it is open.
  platform::WebViewOptions bar_view;
  bar_view.label = "bar-view";
  f.shell.run_on_main([&] { (void)f.shell.add_webview("bar", bar_view); });
  auto emitted = f.call("event:emit", R"({"event":"panel-changed","payload":true})", "main", "panel", local);
  EXPECT_TRUE(emitted.ok) << emitted.text;
  EXPECT_EQ(f.shell.webview("bar-view")->events,
            (std::vector<std::pair<std::string, std::string>>{{"panel-changed", "true"}}));
  EXPECT_EQ(f.call("event:emit", R"({"event":"panel-changed","payload":true})", "resume", "resume", local).text,
            "Command event:emit not allowed by ACL");

  // The floating bar reads and moves its own window, in physical pixels.
  auto position = f.call("window:outer_position", "{}", "bar", "bar-view", local);
  EXPECT_EQ(position.text, R"({"x":1200,"y":900})");
  EXPECT_TRUE(f.call("window:set_position", R"({"x":1100.4,"y":880.6})", "bar", "bar-view", local).ok);
  EXPECT_EQ(f.shell.calls_starting("set_outer_position"), std::vector<std::string>{"set_outer_position bar 1100 881"});
  EXPECT_EQ(f.call("window:set_position", R"({"x":1})", "bar", "bar-view", local).text,
            "invalid args `y` for command `window:set_position`: command window:set_position missing required key y");
  EXPECT_EQ(f.call("window:set_position", R"({"x":1,"y":2})", "resume", "resume", local).text,
            "Command window:set_position not allowed by ACL");
  // The status strip may set the position of the window that holds it, `main`.
  platform::WindowOptions main;
  main.label = "main";
  f.shell.run_on_main([&] { (void)f.shell.create_window(main); });
  EXPECT_TRUE(f.call("window:set_position", R"({"x":10,"y":20})", "main", "status", local).ok);
  EXPECT_EQ(f.shell.window("main")->position.x, 10);
}
