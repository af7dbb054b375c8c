#include "bridge/portal_commands.h"

#include "runtime/result.h"
#include "shell/main_window.h"
#include "support/bridge_fixture.h"
#include "support/memory_credential_store.h"

#include <gtest/gtest.h>

using namespace tessaril;

namespace {

struct PortalCommandsFixture : test::BridgeFixture {
  PortalCommandsFixture() { open_portal_window(); }
  test::PageAnswer open(const std::string& payload) {
    return call("open_portal", payload, "main", "status", "tessaril-app://app");
  }
  std::string portal_url() { return shell.shell.webview("portal")->url; }
};

}  // namespace

TEST(OpenPortalCommand, TakesThePortalToThePathOrOnlyShowsIt) {
  struct {
    const char* payload;
    const char* url;
  } rows[] = {
      {R"({"path":"/history"})", "https://app.tessaril.example/history"},
      {R"({"path":"https://app.tessaril.example/meetings/7"})", "https://app.tessaril.example/meetings/7"},
      {R"({"path":"https://elsewhere.example/x"})", "https://app.tessaril.example/dashboard"},
      {R"({"path":null})", "https://app.tessaril.example/dashboard"},
      {R"({})", "https://app.tessaril.example/dashboard"},
      {R"({"path":"   "})", "https://app.tessaril.example/dashboard"},
  };
  for (const auto& row : rows) {
    PortalCommandsFixture f;
    auto answer = f.open(row.payload);
    EXPECT_TRUE(answer.ok) << row.payload;
    EXPECT_EQ(answer.text, "null") << row.payload;
    EXPECT_EQ(f.portal_url(), row.url) << row.payload;
    EXPECT_EQ(f.shell.shell.calls_starting("show_window main").size(), 1u) << row.payload;
    EXPECT_EQ(f.shell.shell.calls_starting("focus_window main").size(), 1u) << row.payload;
  }
}

TEST(OpenPortalCommand, APathOfAnotherTypeIsRefusedAndOpensNothing) {
  PortalCommandsFixture f;
  auto answer = f.open(R"({"path":42})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "invalid args `path` for command `open_portal`: invalid type: the integer 42, expected a string or null");
  EXPECT_TRUE(f.shell.shell.calls().empty());
}

namespace {

struct SignOut : test::BridgeFixture {
  std::shared_ptr<test::MemoryCredential> credential = std::make_shared<test::MemoryCredential>();
  int coach_closed = 0;

  SignOut(std::optional<std::string> held, bool portal_built) {
    credential->secret = held;
    manage(app::load_token([this]() -> runtime::Result<std::shared_ptr<platform::CredentialEntry>> {
      return std::make_shared<test::MemoryCredentialEntry>(credential);
    }));
    start_bridge([this] { ++coach_closed; });
    if (portal_built) shell.shell.run_on_main([this] { tessaril::shell::open_portal(shell.app, std::nullopt); });
    shell.shell.clear_calls();
  }
  test::PageAnswer sign_out() { return call("sign_out", "{}", "main", "panel", "tessaril-app://app"); }
  int auth_changes() {
    int n = 0;
    while (auto request = app->requests.try_receive())
      if (std::holds_alternative<recorder::request::AuthChanged>(*request)) ++n;
    return n;
  }
};

}  // namespace

TEST(SignOutCommand, TheTokenGoesTheRecorderHearsAndThePortalForgetsAndGoesToItsSignIn) {
  for (bool signed_in : {true, false}) {
    SignOut f(signed_in ? std::optional<std::string>("tok-1") : std::nullopt, true);
    auto answer = f.sign_out();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(app::stored_token(f.app->state->token), std::nullopt);
    EXPECT_EQ(f.credential->secret, std::nullopt);
    EXPECT_EQ(f.credential->writes, signed_in ? 1 : 0) << "no store write while signed out";
    EXPECT_EQ(f.auth_changes(), 1);
    EXPECT_EQ(f.shell.shell.calls_starting("clear_website_data portal").size(), 1u);
    EXPECT_EQ(f.coach_closed, 1);
    EXPECT_EQ(f.shell.shell.webview("portal")->scripts,
              (std::vector<std::string>{
                  "try { localStorage.removeItem('tessaril.auth.token'); } catch (e) {} location.assign('/login');"}));
  }
}

TEST(SignOutCommand, WithoutAPortalWindowOrARecorderItStillSignsOut) {
  SignOut f(std::string("tok-1"), false);
  f.app->requests.close();
  EXPECT_EQ(f.sign_out().text, "null");
  EXPECT_EQ(f.credential->secret, std::nullopt);
  EXPECT_EQ(f.coach_closed, 1);
  EXPECT_TRUE(f.shell.shell.calls_starting("evaluate_script").empty());
  EXPECT_TRUE(f.shell.shell.calls_starting("clear_website_data").empty());
}

TEST(OpenUpdateCommand, OpensTheOffersPageOnTheWebsiteOnly) {
  test::BridgeFixture f;
  f.manage();
  f.start_bridge();
  auto open = [&] { return f.call("open_update", "{}", "main", "status", "tessaril-app://app"); };
  EXPECT_EQ(open().text, "No new version is known.");
  f.app->state->status.with([](app::DesktopState& s) { s.update = update::UpdateOffer{"2.0.0", "https://tessaril.example/download"}; });
  EXPECT_EQ(open().text, "null");
  EXPECT_EQ(f.shell.opener.opened(), (std::vector<std::string>{"https://tessaril.example/download"}));
  f.app->state->status.with([](app::DesktopState& s) { s.update = update::UpdateOffer{"2.0.0", "https://evil.example/x"}; });
  EXPECT_EQ(open().text, "That is not a Tessaril download page.");
  EXPECT_EQ(f.shell.opener.opened().size(), 1u);
}
