#include "app/app_state.h"
#include "shell/labels.h"
#include "shell/layout.h"
#include "shell/main_window.h"
#include "shell/navigation.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

using namespace tessaril;
using platform::NavigationAnswer;
namespace labels = shell::labels;

namespace {

enum Outcome { stays, browser, nowhere };  // loads inside; opened outside; refused and not opened

struct NavigationRow {
  const char* url;
  Outcome outcome;
};

const NavigationRow navigation_rows[] = {
    // The portal's own pages, over https or http, any port.
    {"https://app.tessaril.example/dashboard", stays},
    {"http://app.tessaril.example/dashboard", stays},
    {"https://app.tessaril.example:9443/x", stays},
    {"https://APP.Tessaril.Example/x", stays},
    {"about:blank", stays},
    // The public website and its sub-hosts.
    {"https://tessaril.example/pricing", stays},
    {"http://tessaril.example/", stays},
    {"https://blog.tessaril.example/post", stays},
    {"https://eviltessaril.example/", browser},
    {"https://app.tessaril.example.evil.example/", browser},
    // Sign-in, payment and CRM pages: https only.
    {"https://accounts.google.com/o/oauth2/auth", stays},
    {"http://accounts.google.com/o/oauth2/auth", browser},
    {"https://myaccount.google.com/", stays},
    {"https://accounts.youtube.com/accounts/SetSID", stays},
    {"https://www.youtube.com/watch?v=1", browser},
    {"https://login.microsoftonline.com/common/oauth2", stays},
    {"https://device.login.microsoftonline.com/", stays},
    {"https://autologon.microsoftazuread-sso.com/", browser},
    {"https://login.live.com/oauth20_authorize.srf", stays},
    {"https://account.live.com/", stays},
    {"https://live.com/", browser},
    {"https://login.microsoft.com/", stays},
    {"https://appleid.apple.com/auth/authorize", stays},
    {"https://account.apple.com/", stays},
    {"https://www.apple.com/", browser},
    {"https://checkout.stripe.com/c/pay/cs_1", stays},
    {"https://billing.stripe.com/p/session/1", stays},
    {"https://js.stripe.com/v3", stays},
    {"https://stripe.com/", browser},
    {"https://app.hubspot.com/oauth/authorize", stays},
    {"https://app-eu1.hubspot.com/", stays},
    {"https://hubspot.com/", browser},
    {"https://oauth.pipedrive.com/oauth/authorize", stays},
    {"https://acme.pipedrive.com/", stays},
    {"https://accounts.zoho.com/oauth/v2/auth", stays},
    {"https://accounts.zoho.eu/", stays},
    {"https://accounts.zoho.in/", stays},
    {"https://accounts.zoho.com.au/", stays},
    {"https://zoho.eu/", browser},
    {"https://accounts.zoho.jp/", browser},
    {"https://zoom.us/oauth/authorize", stays},
    {"https://us02web.zoom.us/j/123", stays},
    {"http://zoom.us/", browser},
    {"https://mail.google.com/", stays},  // below Google's main domain
    {"https://google.com/", browser},
    // The accounts host under a Google country domain, and nothing else there.
    {"https://accounts.google.de/ServiceLogin", stays},
    {"https://accounts.google.com.au/", stays},
    {"https://accounts.google.co.uk/", stays},
    {"https://accounts.google.cat/", stays},
    {"https://mail.google.de/", browser},
    {"https://google.de/", browser},
    {"https://accounts.google.invalid/", browser},
    {"https://xaccounts.google.de/", browser},
    {"https://accounts.accounts.google.de/", browser},
    // Everything else.
    {"https://evil.example/", browser},
    {"mailto:someone@example.com", browser},
    {"data:text/html,<p>hi</p>", nowhere},
    {"file:///etc/passwd", nowhere},
    {"javascript:alert(1)", nowhere},
    {"tessaril://connect/done", nowhere},
    {"not an address", nowhere},
};

class Navigation : public ::testing::Test {
 protected:
  test::ShellFixture fx;
  void SetUp() override {
    fx.manage_state();
    fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
    fx.settle();
  }
};

}  // namespace

TEST_F(Navigation, ThePortalStaysOnItsOwnPagesAndTheAllowedSignInPages) {
  auto& marks = fx.app.records().navigation;
  for (const auto& row : navigation_rows) {
    SCOPED_TRACE(row.url);
    const auto generation = marks.generation.load();
    const auto opened = fx.opener.opened().size();
    marks.refused = false;
    fx.app.records().layout.companion_bar = shell::CompanionBar::absent;
    const auto before = fx.shell.webview(labels::portal)->url;

    const auto answer = fx.shell.navigate(labels::portal, row.url);

    if (row.outcome == stays) {
      EXPECT_EQ(answer, NavigationAnswer::allow);
      EXPECT_EQ(marks.generation.load(), generation + 1);
      EXPECT_EQ(fx.app.records().layout.companion_bar.load(), shell::CompanionBar::unknown);
      EXPECT_FALSE(marks.refused);
      EXPECT_EQ(fx.opener.opened().size(), opened);
    } else {
      EXPECT_EQ(answer, NavigationAnswer::cancel);
      EXPECT_EQ(marks.generation.load(), generation);
      EXPECT_TRUE(marks.refused);
      EXPECT_EQ(fx.shell.webview(labels::portal)->url, before);  // the view stays where it was
      if (row.outcome == browser) {
        ASSERT_EQ(fx.opener.opened().size(), opened + 1);
        EXPECT_EQ(fx.opener.opened().back(), row.url);
      } else {
        EXPECT_EQ(fx.opener.opened().size(), opened);
      }
    }
    EXPECT_EQ(shell::allowed_in_portal(row.url, "app.tessaril.example"), row.outcome == stays);
  }
}

TEST_F(Navigation, AnAllowedNavigationLaysTheWindowOutAgainInATask) {
  fx.app.records().layout.companion_bar = shell::CompanionBar::absent;
  fx.shell.set_state(labels::main, false, false);
  fx.shell.set_geometry(labels::main, {0, 0}, {1000, 700});
  fx.on_main([&] { shell::layout_main_window(fx.app); });
  ASSERT_TRUE(fx.shell.webview(labels::status)->visible);
  fx.shell.clear_calls();

  fx.shell.navigate(labels::portal, "https://app.tessaril.example/history");
  EXPECT_TRUE(fx.shell.calls_starting("set_webview_bounds").empty());  // not inside the handler
  fx.settle();
  EXPECT_FALSE(fx.shell.webview(labels::status)->visible);  // the strip gives way until the page reports
  EXPECT_EQ(fx.shell.webview(labels::portal)->bounds.height, 700);
  EXPECT_EQ(fx.app.records().portal.last_own(), "https://app.tessaril.example/history");
  EXPECT_FALSE(fx.app.records().portal.foreign_page);

  fx.shell.navigate(labels::portal, "https://accounts.google.com/signin");
  EXPECT_TRUE(fx.app.records().portal.foreign_page);
  EXPECT_EQ(fx.app.records().portal.last_own(), "https://app.tessaril.example/history");
}

TEST_F(Navigation, OnTheShellsOwnMainThreadTheLayoutAfterANavigationRunsThereAndNoWorkerWaitsForIt) {
  fx.app.records().layout.companion_bar = shell::CompanionBar::absent;
  fx.shell.set_state(labels::main, false, false);
  fx.shell.set_geometry(labels::main, {0, 0}, {1000, 700});
  fx.run_own_main_thread();
  fx.shell.run_on_main([&] { shell::layout_main_window(fx.app); });
  ASSERT_TRUE(fx.shell.webview(labels::status)->visible);

  fx.shell.navigate(labels::portal, "https://app.tessaril.example/history");
  fx.settle();
  EXPECT_FALSE(fx.shell.webview(labels::status)->visible);
  EXPECT_EQ(fx.shell.webview(labels::portal)->bounds.height, 700);
  EXPECT_EQ(fx.shell.waited(), std::vector<std::string>{});
}

TEST_F(Navigation, OutsideLinksAreLoggedByHostOrScheme) {
  test::LogCapture logs;
  const std::string shell_target = "tessaril_desktop_lib::shell";
  fx.shell.navigate(labels::portal, "https://evil.example/path?q=secret");
  EXPECT_TRUE(logs.contains(shell_target, "info", "opened evil.example in the browser"));
  fx.shell.navigate(labels::portal, "mailto:someone@example.com");
  EXPECT_TRUE(logs.contains(shell_target, "info", "opened a mailto link in the browser"));
  fx.shell.navigate(labels::portal, "data:text/html,x");
  EXPECT_TRUE(logs.contains(shell_target, "warning", "refused to open a data link from the portal"));
  fx.shell.navigate(labels::portal, "file:///etc/passwd");
  EXPECT_TRUE(logs.contains(shell_target, "warning", "refused to open a file link from the portal"));
  fx.shell.navigate(labels::portal, "no scheme");
  EXPECT_TRUE(logs.contains(shell_target, "warning", "refused to open a  link from the portal"));
  EXPECT_FALSE(logs.any_contains("secret"));

  fx.opener.fail_with("no browser");  // dropped without a word
  logs.clear();
  fx.shell.navigate(labels::portal, "https://evil.example/");
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(Navigation, ANewWindowIsNeverOpenedItsAddressGoesOutside) {
  fx.shell.request_new_window(labels::portal, "https://app.tessaril.example/report/1");
  fx.shell.request_new_window(labels::portal, "https://evil.example/");
  fx.shell.request_new_window(labels::portal, "javascript:void(0)");
  EXPECT_EQ(fx.opener.opened(),
            (std::vector<std::string>{"https://app.tessaril.example/report/1", "https://evil.example/"}));
  EXPECT_EQ(fx.shell.calls_starting("create_window").size(), 1u);
}

TEST(NavigationHost, ThePortalHostComesFromTheSettingsWhenThePortalIsBuilt) {
  test::ShellFixture fx;
  auto& state = fx.manage_state([] {
    auto s = app::settings::default_settings();
    s.app_origin = "https://portal.custom.example";
    return s;
  }());
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  EXPECT_EQ(fx.shell.navigate(labels::portal, "https://portal.custom.example/x"), NavigationAnswer::allow);
  EXPECT_EQ(fx.shell.navigate(labels::portal, "https://portal.other.example/x"), NavigationAnswer::cancel);

  // A later change of the setting leaves the filter of the built portal alone.
  state.settings.change([](app::Settings& s) { s.app_origin = "https://portal.other.example"; });
  EXPECT_EQ(fx.shell.navigate(labels::portal, "https://portal.custom.example/y"), NavigationAnswer::allow);
  EXPECT_EQ(fx.shell.navigate(labels::portal, "https://portal.other.example/y"), NavigationAnswer::cancel);
}

TEST(NavigationHost, AnAddressWithoutAHostGuardsOnTheBuiltInPortalHost) {
  test::ShellFixture fx;
  ASSERT_TRUE(fx.on_main([&] { return shell::build_main_window(fx.app, "about:blank", true); }));
  EXPECT_EQ(fx.shell.navigate(labels::portal, "https://app.tessaril.example/x"), NavigationAnswer::allow);
  EXPECT_EQ(fx.shell.navigate(labels::portal, "https://elsewhere.example/x"), NavigationAnswer::cancel);
}
