#include "runtime/clock.h"
#include "shell/labels.h"
#include "shell/layout.h"
#include "shell/loading.h"
#include "shell/main_window.h"
#include "shell/offline.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

using namespace tessaril;
using namespace std::chrono_literals;
using platform::LoadStage;
using platform::WebErrorStatus;
using shell::loading::Reason;
using shell::offline::Action;
namespace labels = shell::labels;
namespace offline = shell::offline;

namespace {

constexpr const char* offline_target = "tessaril_desktop_lib::offline";
constexpr const char* offline_dashboard = "https://app.tessaril.example/dashboard";

// The portal window on the double, its first page loaded and the loading screen down.
struct Portal : test::ShellFixture {
  std::vector<std::string> probed;
  bool answers = false;
  std::chrono::milliseconds probe_takes{0};

  Portal() {
    manage_state();
    app.set_portal_probe([this]() -> shell::PortalProbe {
      return [this](std::string url) -> boost::asio::awaitable<bool> {
        probed.push_back(url);
        if (probe_takes.count() > 0) co_await runtime::sleep_for(io.clock, probe_takes);
        co_return answers;
      };
    });
    on_main([&] { shell::open_portal(app, std::nullopt); });
    shell.answer_scripts(labels::portal, R"("about:blank")");
    on_main([&] { shell::loading::portal_ready(app); });
    settle();
    shell.clear_calls();
  }

  void fail(WebErrorStatus status, const std::string& url = offline_dashboard) {
    shell.load_failed(labels::portal, {url, status, "failed"});
    shell.load(labels::portal, LoadStage::finished, url);
    settle();
  }
  void succeed(const std::string& url = offline_dashboard) {
    shell.load(labels::portal, LoadStage::finished, url);
    settle();
  }
  bool offline_up() { return app.records().layout.offline_page.load(); }
  bool portal_hidden() { return app.records().layout.portal_hidden.load(); }
  std::size_t reloads() { return shell.calls_starting("load_url portal").size(); }
};

std::size_t lines_starting(const test::LogCapture& logs, const std::string& start) {
  std::size_t n = 0;
  for (const auto& line : logs.lines()) n += line.text.starts_with(start) ? 1 : 0;
  return n;
}

}  // namespace

TEST(NavigationErrors, EveryStatusIsClassified) {
  struct {
    std::optional<WebErrorStatus> status;  // none: it loaded
    Reason reason;
    Action on_portal, elsewhere;
  } rows[] = {
      {std::nullopt, Reason::page_loaded, Action::lower, Action::lower},
      {WebErrorStatus::server_unreachable, Reason::unreachable, Action::raise, Action::lower},
      {WebErrorStatus::timeout, Reason::unreachable, Action::raise, Action::lower},
      {WebErrorStatus::connection_reset, Reason::unreachable, Action::raise, Action::lower},
      {WebErrorStatus::disconnected, Reason::unreachable, Action::raise, Action::lower},
      {WebErrorStatus::cannot_connect, Reason::unreachable, Action::raise, Action::lower},
      {WebErrorStatus::host_name_not_resolved, Reason::unreachable, Action::raise, Action::lower},
      {WebErrorStatus::operation_canceled, Reason::cancelled, Action::keep, Action::keep},
      {WebErrorStatus::invalid_server_response, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::connection_aborted, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::unknown, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::certificate_common_name_incorrect, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::certificate_expired, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::client_certificate_contains_errors, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::certificate_revoked, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::certificate_invalid, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::redirect_failed, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::unexpected_error, Reason::did_not_load, Action::lower, Action::lower},
      {WebErrorStatus::proxy_authentication_required, Reason::did_not_load, Action::lower, Action::lower},
  };
  for (const auto& row : rows) {
    std::optional<platform::LoadFailure> failure;
    if (row.status) failure = platform::LoadFailure{offline_dashboard, *row.status, ""};
    const auto label = row.status ? std::to_string(static_cast<int>(*row.status)) : std::string("success");
    const auto here = offline::classify(failure, false);
    EXPECT_EQ(here.reason, row.reason) << label;
    EXPECT_EQ(here.action, row.on_portal) << label;
    EXPECT_EQ(offline::classify(failure, true).action, row.elsewhere) << label;
  }
}

TEST(NavigationErrors, AConnectivityErrorOnThePortalRaisesTheOfflinePageOverThePortalArea) {
  test::LogCapture logs;
  Portal fx;
  fx.fail(WebErrorStatus::cannot_connect);
  EXPECT_TRUE(fx.offline_up());
  EXPECT_TRUE(logs.contains(offline_target, "warning", "the portal could not be reached (WebKit error 12), so the offline page is up"));
  auto page = fx.shell.webview(labels::offline);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->url, "tessaril-app://app/offline.html");
  EXPECT_EQ(page->options.background.red, 255);
  EXPECT_TRUE(page->visible);
  EXPECT_FALSE(fx.shell.webview(labels::portal)->visible);
  EXPECT_TRUE(fx.shell.webview(labels::status)->visible);  // the strip is due under it
  EXPECT_EQ(page->bounds.height, 840 - 40);

  // Another connectivity error while it is up changes nothing.
  logs.clear();
  fx.fail(WebErrorStatus::host_name_not_resolved);
  EXPECT_TRUE(fx.offline_up());
  EXPECT_EQ(lines_starting(logs, "the portal could not be reached"), 0u);
  EXPECT_EQ(fx.shell.calls_starting("add_webview offline").size(), 1u);
}

TEST(NavigationErrors, WhatLowersTheOfflinePageAndWhatKeepsIt) {
  struct {
    const char* name;
    std::optional<WebErrorStatus> status;
    bool foreign;
    bool stays_up;
    const char* line;  // besides the lower line, when it comes down
  } rows[] = {
      {"the portal loads again", std::nullopt, false, false, nullptr},
      {"a certificate error shows the engine's page", WebErrorStatus::certificate_invalid, false, false, nullptr},
      {"an answer that is not HTTP", WebErrorStatus::invalid_server_response, false, false, nullptr},
      {"an aborted connection", WebErrorStatus::connection_aborted, false, false, nullptr},
      {"another site's page that cannot be reached", WebErrorStatus::cannot_connect, true, false,
       "another site's page could not be reached (WebKit error 12), so WebKit's own page says so"},
      {"a cancel keeps the view", WebErrorStatus::operation_canceled, false, true, nullptr},
  };
  for (const auto& row : rows) {
    test::LogCapture logs;
    Portal fx;
    fx.fail(WebErrorStatus::server_unreachable);
    ASSERT_TRUE(fx.offline_up()) << row.name;
    logs.clear();
    const std::string url = row.foreign ? "https://accounts.google.com/signin" : offline_dashboard;
    if (row.foreign) shell::note_portal_address(fx.app, url, "app.tessaril.example");
    if (row.status) {
      fx.fail(*row.status, url);
    } else {
      fx.succeed(url);
    }
    EXPECT_EQ(fx.offline_up(), row.stays_up) << row.name;
    EXPECT_EQ(logs.contains(offline_target, "info", "the portal loaded again, so the offline page is down"), !row.stays_up)
        << row.name;
    if (row.line) {
      EXPECT_TRUE(logs.contains(offline_target, "info", row.line)) << row.name;
    }
    EXPECT_EQ(fx.shell.webview(labels::offline)->visible, row.stays_up) << row.name;
    EXPECT_EQ(fx.shell.webview(labels::portal)->visible, !row.stays_up) << row.name;
  }
}

TEST(NavigationErrors, ThePortalComesBackAndTheLoadingScreenIsToldTheReason) {
  // The loading screen of a fresh window is told each report's reason.
  struct {
    std::optional<WebErrorStatus> status;
    bool up_after;
  } rows[] = {
      {std::nullopt, true},                       // loaded: the first-screen wait begins
      {WebErrorStatus::operation_canceled, true},  // cancelled: nothing changes
      {WebErrorStatus::cannot_connect, false},    // could not be reached
      {WebErrorStatus::certificate_expired, false},  // did not load
  };
  for (const auto& row : rows) {
    test::ShellFixture fx;
    fx.manage_state();
    fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
    if (row.status) fx.shell.load_failed(labels::portal, {offline_dashboard, *row.status, ""});
    fx.shell.load(labels::portal, LoadStage::finished, offline_dashboard);
    fx.settle();
    EXPECT_EQ(shell::loading::is_up(fx.app), row.up_after) << (row.status ? static_cast<int>(*row.status) : -1);
  }
}

TEST(ReloadAtOnce, ACutConnectionLoadsThePortalAgainThreeTimesThenTheOfflinePageComes) {
  test::LogCapture logs;
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  fx.shell.clear_calls();
  for (int i = 1; i <= 3; ++i) {
    fx.shell.load_failed(labels::portal, {offline_dashboard, WebErrorStatus::connection_reset, ""});
    fx.shell.load(labels::portal, LoadStage::finished, offline_dashboard);
    fx.settle();
    EXPECT_EQ(fx.shell.calls_starting("load_url portal " + std::string(offline_dashboard)).size(), static_cast<std::size_t>(i));
    EXPECT_TRUE(fx.app.records().layout.portal_hidden.load());
    EXPECT_FALSE(fx.shell.webview(labels::portal)->visible);  // the engine's error page is not seen
    EXPECT_TRUE(shell::loading::is_up(fx.app)) << "the loading screen is not told of a reload at once";
    EXPECT_FALSE(fx.app.records().layout.offline_page.load());
  }
  EXPECT_EQ(lines_starting(logs, "the connection to the portal was cut (WebKit error 10), so the page loads again at once"),
            3u);

  fx.shell.load_failed(labels::portal, {offline_dashboard, WebErrorStatus::connection_reset, ""});
  fx.shell.load(labels::portal, LoadStage::finished, offline_dashboard);
  fx.settle();
  EXPECT_EQ(fx.shell.calls_starting("load_url portal").size(), 3u);
  EXPECT_TRUE(fx.app.records().layout.offline_page.load());
  EXPECT_FALSE(fx.app.records().layout.portal_hidden.load());
  EXPECT_FALSE(shell::loading::is_up(fx.app));
  EXPECT_TRUE(logs.contains(offline_target, "warning", "the portal could not be reached (WebKit error 10), so the offline page is up"));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::loading", "info",
                            "the loading screen comes down after 0 ms: the page could not be reached"));
}

TEST(ReloadAtOnce, AReloadThatNeverReportsGivesThePortalBackAfter10Seconds) {
  test::LogCapture logs;
  Portal fx;
  fx.fail(WebErrorStatus::connection_reset);
  ASSERT_TRUE(fx.portal_hidden());
  fx.io.advance(9999ms);
  EXPECT_TRUE(fx.portal_hidden());
  fx.io.advance(1ms);
  EXPECT_FALSE(fx.portal_hidden());
  EXPECT_TRUE(fx.shell.webview(labels::portal)->visible);
  EXPECT_TRUE(logs.contains(offline_target, "warning",
                            "the page loading again at once had not finished after 10 seconds, so the portal shows again"));
}

TEST(ReloadAtOnce, ACancelHeardMeanwhileStartsAFreshWatchdogAndTellsTheLoadingScreenNothing) {
  test::LogCapture logs;
  Portal fx;
  fx.fail(WebErrorStatus::connection_reset);
  fx.io.advance(6s);
  fx.fail(WebErrorStatus::operation_canceled);
  EXPECT_TRUE(fx.portal_hidden());
  fx.io.advance(4s);  // the first watchdog finds another number
  EXPECT_TRUE(fx.portal_hidden());
  fx.io.advance(6s);  // the second one acts
  EXPECT_FALSE(fx.portal_hidden());
  EXPECT_EQ(lines_starting(logs, "the page loading again at once had not finished"), 1u);

  // A load that completes ends a reload at once: the count starts again.
  fx.fail(WebErrorStatus::connection_reset);
  fx.succeed();
  EXPECT_FALSE(fx.portal_hidden());
  EXPECT_EQ(fx.app.records().offline.reload_count.load(), 0u);
}

TEST(ReloadAtOnce, NotWhileTheOfflinePageIsUpNorForARefusedNavigation) {
  Portal fx;
  fx.fail(WebErrorStatus::server_unreachable);
  fx.shell.clear_calls();
  fx.fail(WebErrorStatus::connection_reset);  // offline page up: raise finds it up
  EXPECT_EQ(fx.reloads(), 0u);
  EXPECT_TRUE(fx.offline_up());
  EXPECT_FALSE(fx.portal_hidden());

  // The filter refused a navigation during a reload at once: its cancel is
  // that refusal, not part of the reload.
  Portal other;
  other.fail(WebErrorStatus::connection_reset);
  ASSERT_TRUE(other.portal_hidden());
  EXPECT_EQ(other.shell.navigate(labels::portal, "https://elsewhere.example/"), platform::NavigationAnswer::cancel);
  other.fail(WebErrorStatus::operation_canceled);
  EXPECT_FALSE(other.portal_hidden());
  EXPECT_FALSE(other.app.records().navigation.refused.load());
  EXPECT_FALSE(other.offline_up());
}

TEST(ReloadAtOnce, WithoutAnOwnPortalAddressACutRaisesTheOfflinePageAtOnce) {
  test::ShellFixture fx;
  fx.manage_state();
  ASSERT_TRUE(fx.on_main([&] { return shell::build_main_window(fx.app, "about:blank", true); }));
  fx.shell.load_failed(labels::portal, {"about:blank", WebErrorStatus::connection_reset, ""});
  fx.shell.load(labels::portal, LoadStage::finished, "about:blank");
  fx.settle();
  EXPECT_TRUE(fx.app.records().layout.offline_page.load());
  EXPECT_EQ(fx.shell.calls_starting("load_url").size(), 0u);
}

TEST(FirstPage, AnAddressThatWasHeardLoadsNothingAnythingElseLoadsThePortalAgain) {
  struct {
    platform::Result<std::string> result;
    bool reloads;
  } rows[] = {
      {std::string(R"("about:blank")"), false},
      {std::string(R"("https://app.tessaril.example/dashboard")"), false},
      {std::string(R"("http://127.0.0.1:8080/")"), false},
      {std::string(R"("")"), true},
      {std::string(R"("file:///etc/passwd")"), true},
      {std::string(R"("HTTPS://app.tessaril.example/")"), true},  // byte for byte
      {std::string("42"), true},
      {std::string("null"), true},
      {std::string("not json"), true},
      {tl::unexpected(std::string("the page went away")), true},
  };
  for (const auto& row : rows) {
    test::LogCapture logs;
    test::ShellFixture fx;
    fx.manage_state();
    fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
    ASSERT_EQ(fx.shell.pending_scripts(labels::portal), std::vector<std::string>{"location.href"});
    fx.shell.clear_calls();
    fx.shell.answer_scripts(labels::portal, row.result);
    fx.settle();
    const auto label = row.result ? *row.result : row.result.error();
    EXPECT_EQ(fx.shell.calls_starting("load_url portal " + std::string(offline_dashboard)).size(), row.reloads ? 1u : 0u)
        << label;
    EXPECT_EQ(logs.contains(offline_target, "info", "the portal's first page ended before it could be heard, so it loads again"),
              row.reloads)
        << label;
  }
}

TEST(FirstPage, TheFirstLoadIsNotedOnceABuild) {
  test::LogCapture logs;
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  fx.io.advance(250ms);
  fx.shell.load(labels::portal, LoadStage::finished, offline_dashboard);
  fx.io.advance(250ms);
  fx.shell.load(labels::portal, LoadStage::finished, offline_dashboard);
  fx.settle();
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::loading", "info", "the first page loaded 250 ms after the window opened"));
  EXPECT_EQ(lines_starting(logs, "the first page loaded"), 1u);
}

TEST(Recovery, ProbesAfter3_5_10_30AndThenEvery60SecondsAndLogsNothingForASilentPortal) {
  test::LogCapture logs;
  Portal fx;
  fx.fail(WebErrorStatus::host_name_not_resolved);
  logs.clear();
  const std::chrono::milliseconds waits[] = {3s, 5s, 10s, 30s, 60s, 60s, 60s};
  std::size_t want = 0;
  for (auto wait : waits) {
    fx.io.advance(wait - 1ms);
    EXPECT_EQ(fx.probed.size(), want) << wait.count();
    fx.io.advance(1ms);
    EXPECT_EQ(fx.probed.size(), ++want) << wait.count();
  }
  EXPECT_EQ(fx.probed.front(), "https://app.tessaril.example/");
  EXPECT_EQ(fx.reloads(), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(Recovery, AnAnsweringPortalIsLoadedAgainAndAFailedLoadKeepsThePageUpForTheNextWait) {
  test::LogCapture logs;
  Portal fx;
  fx.fail(WebErrorStatus::cannot_connect);
  fx.answers = true;
  fx.io.advance(3s);
  EXPECT_EQ(fx.shell.calls_starting("load_url portal " + std::string(offline_dashboard)).size(), 1u);
  EXPECT_TRUE(logs.contains(offline_target, "info", "the portal answers, so the portal loads again"));
  fx.fail(WebErrorStatus::cannot_connect);  // it fails again: the page stays up
  EXPECT_TRUE(fx.offline_up());
  fx.io.advance(5s);  // the next wait of the table
  EXPECT_EQ(fx.probed.size(), 2u);
  EXPECT_EQ(fx.reloads(), 2u);
  fx.succeed();  // the load completes: the page comes down and the task ends
  EXPECT_FALSE(fx.offline_up());
  fx.io.advance(120s);
  EXPECT_EQ(fx.probed.size(), 2u);
}

TEST(Recovery, TryAgainReloadsAtOnceWithoutProbingAndTheOnlineEventProbesAtOnce) {
  test::LogCapture logs;
  Portal fx;
  fx.fail(WebErrorStatus::cannot_connect);
  fx.io.advance(1s);
  fx.on_main([&] { offline::retry(fx.app, true); });
  fx.settle();
  EXPECT_EQ(fx.reloads(), 1u);
  EXPECT_TRUE(fx.probed.empty());
  EXPECT_TRUE(logs.contains(offline_target, "info", "Try again, so the portal loads again"));
  // The next wait is one step further along the table: 5 s from the press.
  fx.io.advance(4999ms);
  EXPECT_TRUE(fx.probed.empty());
  fx.io.advance(1ms);
  EXPECT_EQ(fx.probed.size(), 1u);

  fx.on_main([&] { offline::retry(fx.app, false); });  // the network came back: look at once
  fx.settle();
  EXPECT_EQ(fx.probed.size(), 2u);
  EXPECT_EQ(fx.reloads(), 1u);
}

TEST(Recovery, PressesDuringAProbeAreEachTakenOnceItIsDone) {
  Portal fx;
  fx.probe_takes = 4s;
  fx.fail(WebErrorStatus::cannot_connect);
  fx.io.advance(3s);  // the probe starts
  ASSERT_EQ(fx.probed.size(), 1u);
  fx.on_main([&] { offline::retry(fx.app, true); });
  fx.on_main([&] { offline::retry(fx.app, true); });
  fx.settle();
  EXPECT_EQ(fx.reloads(), 0u);
  fx.io.advance(4s);  // the probe gives up; both presses follow
  EXPECT_EQ(fx.reloads(), 2u);
}

TEST(Recovery, RetryWithoutAnOfflinePageAndAfterAResetDoesNothing) {
  Portal fx;
  fx.on_main([&] { offline::retry(fx.app, true); });
  fx.settle();
  EXPECT_EQ(fx.reloads(), 0u);

  fx.fail(WebErrorStatus::cannot_connect);
  fx.on_main([&] { shell::reset_offline_state(fx.app); });  // the portal address changed
  fx.on_main([&] { offline::retry(fx.app, true); });
  fx.io.advance(200s);
  EXPECT_EQ(fx.reloads(), 0u);
  EXPECT_TRUE(fx.probed.empty());
  EXPECT_FALSE(fx.offline_up());
  fx.on_main([&] { shell::layout_main_window(fx.app); });
  EXPECT_FALSE(fx.shell.webview(labels::offline)->visible);
}

TEST(Recovery, TheOfflineViewIsKeptAndShownAgainWithoutASecondOne) {
  Portal fx;
  fx.fail(WebErrorStatus::cannot_connect);
  fx.succeed();
  EXPECT_FALSE(fx.shell.webview(labels::offline)->visible);
  fx.shell.clear_calls();
  fx.fail(WebErrorStatus::cannot_connect);
  EXPECT_TRUE(fx.shell.webview(labels::offline)->visible);
  EXPECT_EQ(fx.shell.calls_starting("add_webview").size(), 0u);
  EXPECT_EQ(fx.shell.calls_starting("load_url offline").size(), 0u);  // not reloaded: as it was left
}

TEST(Recovery, AnOfflineViewThatCannotBeMadeLeavesThePortalInViewAndIsTriedAgain) {
  test::LogCapture logs;
  Portal fx;
  fx.shell.fail("add_webview offline", "no web process");
  fx.fail(WebErrorStatus::cannot_connect);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "warning",
                            "the offline page could not open, so WebKit's own stays: no web process"));
  EXPECT_TRUE(fx.offline_up());
  EXPECT_TRUE(fx.shell.webview(labels::portal)->visible);
  fx.shell.heal("add_webview offline");
  fx.on_main([&] { offline::refresh_window(fx.app); });
  fx.settle();
  EXPECT_TRUE(fx.shell.webview(labels::offline)->visible);
}

TEST(ReloadPortal, AFailedLoadIsLoggedAndNoPortalMeansNothing) {
  test::LogCapture logs;
  test::ShellFixture bare;
  bare.on_main([&] { shell::reload_portal(bare.app, offline_dashboard); });
  EXPECT_TRUE(bare.shell.calls_starting("load_url").empty());
  Portal fx;
  fx.shell.fail("load_url", "the web process went away");
  fx.on_main([&] { shell::reload_portal(fx.app, offline_dashboard); });
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "warning",
                            "the portal could not be loaded again: the web process went away"));
}
