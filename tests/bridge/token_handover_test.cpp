#include "bridge/page_bridge.h"

#include "runtime/result.h"
#include "support/bridge_fixture.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"

#include <gtest/gtest.h>

using namespace tessaril;

namespace {

using test::portal_origin;

struct TokenHandoverFixture : test::BridgeFixture {
  std::shared_ptr<test::MemoryCredential> credential = std::make_shared<test::MemoryCredential>();
  int coach_closed = 0;

  explicit TokenHandoverFixture(std::optional<std::string> held) {
    credential->secret = held;
    manage(app::load_token([this]() -> runtime::Result<std::shared_ptr<platform::CredentialEntry>> {
      return std::make_shared<test::MemoryCredentialEntry>(credential);
    }));
    start_bridge([this] { ++coach_closed; });
    shell.shell.run_on_main([this] {
      platform::WindowOptions main;
      main.label = "main";
      (void)shell.shell.create_window(main);
      platform::WebViewOptions portal;
      portal.label = "portal";
      (void)shell.shell.add_webview("main", portal);
    });
    shell.shell.clear_calls();
  }

  test::PageAnswer hand_over(const std::string& payload) {
    return call("set_auth_token", payload, "main", "portal", portal_origin);
  }
  int auth_changes() {
    int n = 0;
    while (auto request = app->requests.try_receive())
      if (std::holds_alternative<recorder::request::AuthChanged>(*request)) ++n;
    return n;
  }
  std::size_t clears() { return shell.shell.calls_starting("clear_website_data portal").size(); }
};

}  // namespace

TEST(TokenHandover, ANewTokenReplacesTheOldAndTellsTheRecorder) {
  TokenHandoverFixture f(std::string("tok-old"));
  auto answer = f.hand_over(R"({"token":"tok-new"})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(app::stored_token(f.app->state->token), "tok-new");
  EXPECT_EQ(f.credential->secret, "tok-new");
  EXPECT_EQ(f.auth_changes(), 1);
  EXPECT_EQ(f.clears(), 0u);
  EXPECT_EQ(f.coach_closed, 0);
}

TEST(TokenHandover, TheTokenAlreadyHeldChangesNothing) {
  TokenHandoverFixture f(std::string("tok-1"));
  EXPECT_EQ(f.hand_over(R"({"token":"tok-1"})").text, "null");
  EXPECT_EQ(f.credential->writes, 0);
  EXPECT_EQ(f.auth_changes(), 0);
  EXPECT_EQ(f.clears(), 0u);
}

TEST(TokenHandover, ABlankHandOverSignsOutAndForgetsThePortal) {
  for (const char* payload : {R"({"token":null})", R"({})", R"({"token":""})", R"({"token":"  \t "})", "[]"}) {
    TokenHandoverFixture f(std::string("tok-1"));
    EXPECT_EQ(f.hand_over(payload).text, "null") << payload;
    EXPECT_EQ(app::stored_token(f.app->state->token), std::nullopt) << payload;
    EXPECT_EQ(f.credential->secret, std::nullopt) << payload;
    EXPECT_EQ(f.auth_changes(), 1) << payload;
    EXPECT_EQ(f.clears(), 1u) << payload;
    EXPECT_EQ(f.coach_closed, 1) << payload;
  }
}

TEST(TokenHandover, ABlankHandOverWhileSignedOutDoesNothing) {
  TokenHandoverFixture f(std::nullopt);
  EXPECT_EQ(f.hand_over(R"({"token":null})").text, "null");
  EXPECT_EQ(f.credential->writes, 0);
  EXPECT_EQ(f.auth_changes(), 0);
  EXPECT_EQ(f.clears(), 0u);
  EXPECT_EQ(f.coach_closed, 0);
}

TEST(TokenHandover, FailuresAroundItDoNotFailTheCommand) {
  test::LogCapture logs;
  TokenHandoverFixture f(std::string("tok-1"));
  f.credential->fail_write = "the keyring is locked";
  f.shell.shell.fail("clear_website_data", "the web process is gone");
  f.app->requests.close();  // the recorder has ended
  EXPECT_EQ(f.hand_over(R"({"token":null})").text, "null");
  EXPECT_EQ(app::stored_token(f.app->state->token), std::nullopt) << "this run is signed out all the same";
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "warning",
                            "the portal's browsing data was not cleared: the web process is gone"));
  EXPECT_EQ(f.coach_closed, 1);

  EXPECT_EQ(f.hand_over(R"({"token":5})").text,
            "invalid args `token` for command `set_auth_token`: invalid type: the integer 5, expected a string or null");
}

TEST(TokenHandover, OnlyThePortalMayHandOver) {
  TokenHandoverFixture f(std::nullopt);
  EXPECT_EQ(f.call("set_auth_token", R"({"token":"x"})", "main", "status", "tessaril-app://app").text,
            "Command set_auth_token not allowed by ACL");
  EXPECT_EQ(app::stored_token(f.app->state->token), std::nullopt);
}
