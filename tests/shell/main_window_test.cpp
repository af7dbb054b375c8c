#include "app/app_state.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "companion/notify.h"
#include "support/log_capture.h"
#include "support/recording_notifier.h"
#include <boost/asio/post.hpp>
#include "support/shell_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

using namespace tessaril;
using namespace std::chrono_literals;
using platform::WindowEvent;
namespace labels = shell::labels;

namespace {

constexpr const char* base = "https://app.tessaril.example";

app::Settings with_origin(std::string origin) {
  auto s = app::settings::default_settings();
  s.app_origin = std::move(origin);
  return s;
}

}  // namespace

TEST(ResolvePortalUrl, OnlyAddressesOfThePortalsOwnOriginComeBack) {
  test::FakeShell shell;  // its origins are the engine's own reading
  struct {
    std::optional<std::string> path;
    std::optional<std::string> want;
  } rows[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"\xc2\xa0\t\n", std::nullopt},  // white space of any kind
      {"/post-meeting/42/space", "https://app.tessaril.example/post-meeting/42/space"},
      {"  /history  ", "https://app.tessaril.example/history"},
      {"settings/account?tab=2#top", "https://app.tessaril.example/settings/account?tab=2#top"},
      {"https://app.tessaril.example/x?y=1", "https://app.tessaril.example/x?y=1"},
      {"https://app.tessaril.example:443/x", "https://app.tessaril.example/x"},
      {"https://APP.Tessaril.example/Case", "https://app.tessaril.example/Case"},
      {"https://app.tessaril.example:8443/x", std::nullopt},  // another port
      {"http://app.tessaril.example/x", std::nullopt},        // another scheme
      {"https://other.example/x", std::nullopt},
      {"https://app.tessaril.example.other.example/x", std::nullopt},
      // Safe form: each of these would resolve onto another origin.
      {"//other-host/x", std::nullopt},
      {"HTTPS://other.example/x", std::nullopt},
      {"javascript:alert(document.cookie)", std::nullopt},
      {"data:text/html,<p>hi</p>", std::nullopt},
      {"tessaril://connect/done", std::nullopt},
      // Read two ways: the engine would load these from another host, or
      // reads them otherwise than a plain parser does.
      {"https://evil.example\\@app.tessaril.example/x", std::nullopt},
      {"https://app.tessaril.example%2F@evil.example/x", std::nullopt},
      {"https://me@app.tessaril.example/x", std::nullopt},
      {"https://me:secret@app.tessaril.example/x", std::nullopt},
      {"https://app.tessaril.example\\evil.example/x", std::nullopt},
      {"\\\\evil.example/x", std::nullopt},
      {"/\\evil.example/x", std::nullopt},
      {"https://app.tes\tsaril.example/x", std::nullopt},
      {"https://app.tessaril.example/x\ny", std::nullopt},
      {"https://app .tessaril.example/x", std::nullopt},
      {"https://%61pp.tessaril.example/x", "https://app.tessaril.example/x"},  // both read the same host
      {"https://xn--bcher-kva.example/x", std::nullopt},
      {"/profile/@me", "https://app.tessaril.example/profile/@me"},  // an "@" in the path is only a path
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shell::resolve_portal_url(shell, base, row.path), row.want) << row.path.value_or("(none)");
  }
  EXPECT_EQ(shell::resolve_portal_url(shell, "not a url", std::string("/x")), std::nullopt);
  EXPECT_EQ(shell::resolve_portal_url(shell, "http://127.0.0.1:8080", std::string("/live")),
            "http://127.0.0.1:8080/live");
  EXPECT_EQ(shell::resolve_portal_url(shell, "http://127.0.0.1:8080", std::string("http://127.0.0.1:8081/live")),
            std::nullopt);
  EXPECT_EQ(shell::resolve_portal_url(shell, "https://[::1]:8443", std::string("/x")), "https://[::1]:8443/x");
  // A configured address the engine reads as another host is no base at all.
  EXPECT_EQ(shell::resolve_portal_url(shell, "https://evil.example\\@app.tessaril.example", std::string("/x")),
            std::nullopt);
}

TEST(OpenPortal, BuildsTheMainWindowAtTheResolvedAddressOrTheDashboard) {
  struct {
    std::optional<std::string> path;
    const char* address;
  } rows[] = {
      {std::nullopt, "https://app.tessaril.example/dashboard"},
      {"  ", "https://app.tessaril.example/dashboard"},
      {"/post-meeting/42/space", "https://app.tessaril.example/post-meeting/42/space"},
      {"https://app.tessaril.example/history", "https://app.tessaril.example/history"},
      {"https://app.tessaril.example:8443/history", "https://app.tessaril.example/dashboard"},
      {"http://app.tessaril.example/history", "https://app.tessaril.example/dashboard"},
      {"https://other.example/x", "https://app.tessaril.example/dashboard"},
      {"//other-host/x", "https://app.tessaril.example/dashboard"},
      {"javascript:alert(1)", "https://app.tessaril.example/dashboard"},
  };
  for (const auto& row : rows) {
    test::ShellFixture fx;
    fx.manage_state();
    fx.on_main([&] { shell::open_portal(fx.app, row.path); });
    auto portal = fx.shell.webview(labels::portal);
    ASSERT_TRUE(portal) << row.path.value_or("(none)");
    EXPECT_EQ(portal->url, row.address) << row.path.value_or("(none)");
  }
}

TEST(OpenPortal, ThePortalBaseFollowsTheSettings) {
  test::ShellFixture fx;
  EXPECT_EQ(shell::portal_base(fx.app), base);  // before the application state is there
  fx.manage_state(with_origin("  http://127.0.0.1:8080/ "));
  EXPECT_EQ(shell::portal_base(fx.app), "http://127.0.0.1:8080");
  fx.on_main([&] { shell::open_portal(fx.app, std::string("/live")); });
  EXPECT_EQ(fx.shell.webview(labels::portal)->url, "http://127.0.0.1:8080/live");
}

TEST(OpenPortal, WhenTheWindowExistsItIsShownRestoredFocusedAndTakenToTheTarget) {
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  fx.shell.fire(labels::main, WindowEvent::close_requested);
  fx.shell.set_state(labels::main, true, false);
  fx.shell.clear_calls();

  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"show_window main", "unminimize_window main", "focus_window main"}));
  EXPECT_EQ(fx.shell.webview(labels::portal)->url, "https://app.tessaril.example/dashboard");  // keeps its page

  fx.shell.clear_calls();
  fx.on_main([&] { shell::open_portal(fx.app, std::string("/history")); });
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"load_url portal https://app.tessaril.example/history",
                                                        "show_window main", "focus_window main"}));

  fx.shell.clear_calls();
  fx.on_main([&] { shell::open_portal(fx.app, std::string("//other-host/x")); });
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"show_window main", "focus_window main"}));
  EXPECT_EQ(fx.shell.calls_starting("create_window").size(), 0u);
}

TEST(OpenPortal, FailuresAreLogged) {
  test::LogCapture logs;
  {
    test::ShellFixture fx;
    fx.manage_state(with_origin("not a url"));
    fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
    EXPECT_FALSE(fx.shell.has_window(labels::main));
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "error", "the portal address is not a URL: not a url"));
  }
  {
    test::ShellFixture fx;
    fx.shell.fail("create_window", "the window system said no");
    fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::shell", "error",
                              "the Tessaril window could not open: the window system said no"));
  }
  {
    test::ShellFixture fx;
    fx.shell.fail("add_webview portal", "no web process");
    fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
    EXPECT_TRUE(fx.shell.has_window(labels::main));  // what was built stays
    EXPECT_FALSE(fx.on_main([&] { return fx.shell.has_webview(labels::status); }));
    EXPECT_TRUE(
        logs.contains("tessaril_desktop_lib::shell", "error", "the Tessaril window could not open: no web process"));
  }
}

TEST(BuildMainWindow, MakesTheWindowWithThePortalAndTheStatusStrip) {
  test::ShellFixture fx;
  fx.manage_state();
  ASSERT_TRUE(fx.on_main([&] { return shell::build_main_window(fx.app, "https://app.tessaril.example/dashboard", true); }));
  auto window = fx.shell.window(labels::main);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.title, "Tessaril");
  EXPECT_EQ(window->options.min_inner_size.width, 880);
  EXPECT_EQ(window->options.min_inner_size.height, 600);
  EXPECT_EQ(window->options.inner_size.width, 1280);  // nothing remembered: the default
  EXPECT_EQ(window->options.inner_size.height, 840);
  EXPECT_FALSE(window->options.outer_position);
  EXPECT_TRUE(window->options.maximized);
  EXPECT_TRUE(window->options.visible);
  EXPECT_TRUE(window->handler);
  const auto white = [](const platform::Rgba& c) { return c.red == 255 && c.green == 255 && c.blue == 255 && c.alpha == 255; };
  EXPECT_TRUE(white(window->options.background));

  auto portal = fx.shell.webview(labels::portal);
  auto status = fx.shell.webview(labels::status);
  ASSERT_TRUE(portal && status);
  EXPECT_TRUE(white(portal->options.background));
  EXPECT_TRUE(white(status->options.background));
  EXPECT_TRUE(portal->options.on_navigation && portal->options.on_new_window && portal->options.on_load);
  EXPECT_EQ(status->options.url, "tessaril-app://app/status.html");
  EXPECT_TRUE(status->options.scripts.empty());
  EXPECT_FALSE(status->options.on_navigation);
  // Built at the full height (no strip yet), the strip below it at the bottom, hidden.
  EXPECT_EQ(portal->options.bounds.height, 840);
  EXPECT_EQ(status->options.bounds.y, 800);
  EXPECT_EQ(portal->bounds.height, 840);
  EXPECT_FALSE(status->visible);
  EXPECT_EQ(fx.shell.calls().front(), "create_window main");
}

TEST(BuildMainWindow, TheLoadingScreenIsOffWhenSwitchedOffOrNobodyLooks) {
  test::LogCapture logs;
  const std::string target = "tessaril_desktop_lib::loading";
  {
    test::ShellFixture fx;
    ASSERT_TRUE(fx.on_main([&] { return shell::build_main_window(fx.app, "https://app.tessaril.example/dashboard", true); }));
    EXPECT_TRUE(logs.contains(target, "info", "the window opens behind the loading screen"));
  }
  logs.clear();
  {
    test::ShellFixture fx;
    fx.env["TESSARIL_NO_LOADING_PAGE"] = "";  // set, even empty
    ASSERT_TRUE(fx.on_main([&] { return shell::build_main_window(fx.app, "https://app.tessaril.example/dashboard", true); }));
    EXPECT_TRUE(logs.contains(target, "info", "the window opens without the loading screen (switched off)"));
  }
  logs.clear();
  {
    test::ShellFixture fx;
    ASSERT_TRUE(fx.on_main([&] { return shell::build_main_window(fx.app, "https://app.tessaril.example/dashboard", false); }));
    EXPECT_FALSE(fx.shell.window(labels::main)->visible);
    EXPECT_TRUE(logs.contains(target, "info", "the window opens without the loading screen (nobody is looking at it)"));
  }
}

TEST(MainWindowEvents, ClosingHidesTheWindowAndTellsOncePerRunThatTessarilStillRuns) {
  test::ShellFixture fx;
  // The program's one notification path, on a system notifier held in memory.
  test::RecordingNotifier system;
  notify::Notifications notices(notify::NotifyContext{
      &system, [&fx](std::function<void()> work) { shell::post_blocking(fx.app, std::move(work)); },
      [&fx] { return shell::portal_page_in_front(fx.app); },
      [&fx](const std::optional<std::string>& link) {
        fx.shell.post([&fx, link] { shell::open_portal(fx.app, link); });
      }});
  fx.app.set_notifier(notices);
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fx.shell.fire(labels::main, WindowEvent::close_requested), platform::EventAnswer::keep_open);
    EXPECT_TRUE(fx.shell.has_window(labels::main));
    EXPECT_FALSE(fx.shell.window(labels::main)->visible);
    EXPECT_TRUE(fx.on_main([&] { return fx.shell.has_webview(labels::portal); }));
  }
  fx.settle();  // the notice is shown from the blocking pool
  auto shown = system.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Tessaril is still running");
  EXPECT_EQ(shown[0].body, "It stays in the tray to catch your calls. Quit from there when you want it gone.");
  // Its "Open Tessaril" brings the window back.
  system.click(0);
  EXPECT_TRUE(fx.shell.window(labels::main)->visible);

  // Without a notifier the window still hides.
  test::ShellFixture other;
  other.on_main([&] { shell::open_portal(other.app, std::nullopt); });
  EXPECT_EQ(other.shell.fire(labels::main, WindowEvent::close_requested), platform::EventAnswer::keep_open);
  EXPECT_FALSE(other.shell.window(labels::main)->visible);
}

TEST(MainWindowEvents, FocusWakesTheUpdateCheckOnlyAfter900Seconds) {
  test::ShellFixture fx;
  auto& state = fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  int woken = 0;
  auto waiter = [&]() -> boost::asio::awaitable<void> {
    for (;;) {
      co_await state.update_wake.wait();
      ++woken;
    }
  };
  boost::asio::co_spawn(fx.io.io, waiter(), boost::asio::detached);
  fx.settle();

  fx.shell.fire(labels::main, WindowEvent::focused);  // before the first check
  fx.settle();
  EXPECT_EQ(woken, 0);

  state.last_update_check.with([&](auto& t) { t = fx.io.clock.now(); });
  fx.io.advance(899s);
  fx.shell.fire(labels::main, WindowEvent::focused);
  fx.settle();
  EXPECT_EQ(woken, 0);
  fx.io.advance(1s);
  fx.shell.fire(labels::main, WindowEvent::unfocused);
  fx.settle();
  EXPECT_EQ(woken, 0);
  fx.shell.fire(labels::main, WindowEvent::focused);
  fx.settle();
  EXPECT_EQ(woken, 1);
}

TEST(MainWindowEvents, ResizesAndScaleChangesLayTheWindowOutAgain) {
  test::ShellFixture fx;
  fx.manage_state();
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  fx.app.records().layout.companion_bar = shell::CompanionBar::absent;
  fx.shell.set_geometry(labels::main, {0, 0}, {1000, 700});
  fx.shell.fire(labels::main, WindowEvent::resized);
  EXPECT_EQ(fx.shell.webview(labels::portal)->bounds.height, 660);
  EXPECT_TRUE(fx.shell.webview(labels::status)->visible);
  EXPECT_TRUE(fx.state->placement.current());

  fx.shell.set_scale(labels::main, 2);
  fx.shell.fire(labels::main, WindowEvent::scale_changed);
  EXPECT_EQ(fx.shell.webview(labels::portal)->bounds.width, 500);
}

TEST(MainWindowInFront, OnlyAVisibleFocusedWindowThatIsNotMinimized) {
  test::ShellFixture fx;
  EXPECT_FALSE(fx.on_main([&] { return shell::main_window_in_front(fx.app); }));
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  struct {
    bool minimized, visible, focused;
    const char* failing;
    bool want;
  } rows[] = {
      {false, true, true, nullptr, true},
      {true, true, true, nullptr, false},
      {false, false, true, nullptr, false},
      {false, true, false, nullptr, false},
      {false, true, true, "is_minimized", true},  // that query's failure is passed over
      {false, true, true, "is_visible", false},
      {false, true, true, "is_in_front", false},
  };
  for (const auto& row : rows) {
    fx.shell.set_state(labels::main, row.minimized, false);
    fx.shell.set_visible(labels::main, row.visible);
    fx.shell.set_focused(labels::main, row.focused);
    if (row.failing) fx.shell.fail(row.failing);
    EXPECT_EQ(fx.on_main([&] { return shell::main_window_in_front(fx.app); }), row.want) << row.minimized << row.visible << row.focused;
    if (row.failing) fx.shell.heal(row.failing);
  }
}

TEST(MainWindowInFront, AReportAlreadyOnScreenIsNotNotified) {
  test::ShellFixture fx;
  test::RecordingNotifier notifier;
  notify::NotifyContext context{&notifier, [](std::function<void()> work) { work(); },
                                [&fx] { return shell::portal_page_in_front(fx.app); }, {}};
  const std::string report = "https://app.tessaril.example/post-meeting/42";
  fx.on_main([&] { shell::open_portal(fx.app, "/post-meeting/42/"); });
  fx.shell.set_visible(labels::main, true);
  fx.shell.set_focused(labels::main, true);
  EXPECT_EQ(fx.on_main([&] { return shell::portal_page_in_front(fx.app); }), std::optional<std::string>(report + "/"));
  // The notice is asked for on the blocking pool, as the program asks it.
  auto toast = [&] {
    boost::asio::post(fx.io.pool, [&] { notify::toast_task(context, {"Your meeting notes are ready", "Open them.", report}); });
    fx.settle();
  };
  toast();
  EXPECT_TRUE(notifier.shown().empty()) << "the page in front is the report";

  fx.shell.set_focused(labels::main, false);
  EXPECT_EQ(fx.on_main([&] { return shell::portal_page_in_front(fx.app); }), std::nullopt);
  toast();
  EXPECT_EQ(notifier.shown().size(), 1u) << "nobody is looking at the window";
}

TEST(NotePortalAddress, TellsForeignPagesFromThePortalsOwn) {
  struct {
    const char* address;
    std::optional<bool> foreign;  // none: the record is left alone
  } rows[] = {
      {"https://app.tessaril.example/dashboard", false},
      {"http://APP.Tessaril.example/x", false},
      {"https://tessaril.example/pricing", false},
      {"https://www.tessaril.example/", false},
      {"https://eviltessaril.example/", true},
      {"https://accounts.google.com/signin", true},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& row : rows) {
    test::ShellFixture fx;
    auto& record = fx.app.records().portal;
    record.foreign_page = true;
    fx.on_main([&] { shell::note_portal_address(fx.app, "https://app.tessaril.example/before", "app.tessaril.example"); });
    ASSERT_FALSE(record.foreign_page);
    fx.on_main([&] { shell::note_portal_address(fx.app, row.address, "app.tessaril.example"); });
    if (!row.foreign) {
      EXPECT_FALSE(record.foreign_page) << row.address;
      EXPECT_EQ(record.last_own(), "https://app.tessaril.example/before") << row.address;
    } else {
      EXPECT_EQ(record.foreign_page.load(), *row.foreign) << row.address;
      EXPECT_EQ(record.last_own(), *row.foreign ? "https://app.tessaril.example/before" : row.address) << row.address;
    }
  }
}
