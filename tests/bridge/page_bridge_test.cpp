#include "bridge/page_bridge.h"

#include "shell/main_window.h"
#include "support/bridge_fixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace tessaril;

namespace {

using test::local;

struct PageBridgeFixture : test::BridgeFixture {
  PageBridgeFixture() { start_bridge(); }
  test::PageAnswer call(const std::string& command, const std::string& payload = "{}",
                        const std::string& webview = "status", const std::string& origin = local) {
    return BridgeFixture::call(command, payload, "main", webview, origin);
  }
};

}  // namespace

// Every command the dispatcher knows is one of the manifest's; the others are
// the ones whose bodies come later, and a page calling one is told it is unknown.
TEST(PageBridge, KnownCommandsAreTheManifestsAndTheRestAreUnknown) {
  PageBridgeFixture f;
  f.manage();
  const std::set<std::string> manifest(f.permissions.commands.begin(), f.permissions.commands.end());
  const auto known = f.bridge->dispatcher().names();
  for (const auto& name : known) EXPECT_TRUE(manifest.count(name)) << name;
  const std::set<std::string> built = {"get_state",      "get_settings",   "get_transcript", "desktop_info",
                                       "get_auth_token", "get_theme",      "open_log_folder", "start_recording",
                                       "stop_recording", "set_paused",     "set_muted",      "capture_screen",
                                       "install_update", "end_notetaker",  "set_auth_token", "portal_ready",
                                       "companion_bar",  "set_theme",      "retry_portal",   "open_portal",
                                       "sign_out",       "set_panel",      "open_recorder",  "record_now",
                                       "set_settings",   "open_update",    "download_update", "update_now",
                                       "bar_done",       "bar_dismiss",    "bar_expand",     "open_coach",

                                       "capture_get",    "capture_save",   "capture_close"};
  EXPECT_EQ(std::set<std::string>(known.begin(), known.end()), built);

  // Each command not built, from a caller the table grants it to, is unknown.
  const std::map<std::string, std::pair<std::string, std::string>> callers = {
      {"main/status", {"main", "status"}}, {"main/portal", {"main", "portal"}}, {"main/offline", {"main", "offline"}},
      {"capture", {"capture", "capture"}}, {"resume", {"resume", "resume"}}};
  for (const auto& name : f.permissions.commands) {
    if (built.count(name)) continue;
    bool reached = false;
    for (const auto& [_, who] : callers) {
      auto answer = f.BridgeFixture::call(name, "{}", who.first, who.second, local);
      if (answer.text == "Command " + name + " not allowed by ACL") continue;
      EXPECT_EQ(answer.text, "Command " + name + " not found");
      reached = true;
    }
    EXPECT_TRUE(reached) << name << " is granted to none of the callers tried";
  }
}

TEST(PageBridge, RecordingCommandsAskTheRecorder) {
  PageBridgeFixture f;
  EXPECT_EQ(f.call("set_paused", R"({"paused":true})").text,
            "the state for the field `state` of command `set_paused` is not managed");
  f.manage();
  EXPECT_EQ(f.call("set_paused", "{}").text,
            "invalid args `paused` for command `set_paused`: command set_paused missing required key paused");
  EXPECT_FALSE(f.app->requests.try_receive()) << "nothing asked when the arguments do not read";

  // The recorder answers a pause: the page gets null.
  auto [reply, slot] = test::captured_reply();
  f.shell.shell.page_call(test::page_call("set_paused", R"({"paused":true})"), std::move(reply));
  f.shell.settle();
  auto request = f.app->requests.try_receive();
  ASSERT_TRUE(request);
  auto* pause = std::get_if<recorder::request::SetPaused>(&*request);
  ASSERT_TRUE(pause);
  EXPECT_TRUE(pause->paused);
  pause->reply.send(runtime::Result<>{});
  f.shell.settle();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->text, "null");

  // The portal may stop a recording but not start one.
  EXPECT_EQ(f.call("start_recording", R"({"title":null})", "portal", "https://app.tessaril.example").text,
            "Command start_recording not allowed by ACL");
  // A recorder that has ended: the page is told.
  f.app->requests.close();
  EXPECT_EQ(f.call("stop_recording", "{}", "portal", "https://app.tessaril.example").text,
            "The recorder is not running.");
}

TEST(PageBridge, TheConfiguredPortalOriginIsGranted) {
  PageBridgeFixture f;
  EXPECT_EQ(shell::portal_base(f.shell.app), "https://app.tessaril.example");
  f.manage();
  f.app->state->settings.change([](app::Settings& s) { s.app_origin = " http://127.0.0.1:5000/ "; });
  EXPECT_EQ(shell::portal_base(f.shell.app), "http://127.0.0.1:5000");
  EXPECT_TRUE(f.call("desktop_info", "{}", "portal", "http://127.0.0.1:5000").ok);
  EXPECT_EQ(f.call("desktop_info", "{}", "portal", "https://app.tessaril.example").text,
            "Command desktop_info not allowed by ACL");
}
