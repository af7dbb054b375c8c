// The portal window in the real engine (the test command runs this under Xvfb):
// the engine's own reports of failed loads, the portal's navigation errors
// against the fake service (a refused port, an unknown host, a connection cut
// before the answer, a cancel) and its document-start scripts on a local test
// origin.
#include "app/app_state.h"
#include "config/assets.h"
#include "fake_service/fake_service.h"
#include "runtime/clock.h"
#include "runtime/json.h"
#include "runtime/runtime.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/offline.h"
#include "shell/tasks.h"
#include "support/gtk_host.h"
#include "support/log_capture.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace tessaril;
using namespace std::chrono_literals;
using json::Json;
namespace labels = shell::labels;

namespace {

constexpr const char* page_type = "text/html; charset=utf-8";

fake::Answer page(std::string body) { return fake::Answer{200, {{"Content-Type", page_type}}, std::move(body)}; }

// The window code on the real shell, with the portal origin `origin` in the
// settings and every page call recorded (and answered null).
struct Window {
  test::GtkHost& host;
  test::RecordingOpener opener;
  runtime::Runtime runtime{2, 2};
  runtime::SystemClock clock{runtime.executor()};
  std::shared_ptr<shell::TaskExecutors> tasks =
      std::make_shared<shell::TaskExecutors>(shell::TaskExecutors{runtime.executor(), runtime.blocking()});
  shell::AppHandle app{host.shell(), opener, clock, tasks};
  test::TempDir folder{"portal-gtk"};
  std::shared_ptr<app::AppState> state;

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;  // command, payload

  Window(test::GtkHost& h, const std::string& origin) : host(h) {
    host.serve([](const platform::SchemeRequest& request) {
      return config::assets::serve(config::assets::embedded, request.path);
    });
    host.shell().set_page_call_handler([this](platform::PageCall call, platform::PageReply reply) {
      {
        std::lock_guard lock(mutex);
        calls.emplace_back(call.command, call.payload);
      }
      reply.resolve("null");
    });
    app::AppStateInit init;
    init.data_folder = folder.path();
    init.models_dir = folder / "models";
    init.settings.app_origin = origin;
    state = app::make_app_state(std::move(init));
    app.manage(state);
  }
  ~Window() {
    host.close_and_stop(labels::main, runtime);
    host.shell().set_page_call_handler({});
    host.serve({});
  }

  // The JSON result of `script` in the web view `label`; empty when it gave none.
  std::string ask(const std::string& label, const std::string& script) {
    auto answer = std::make_shared<std::optional<platform::Result<std::string>>>();
    if (!host.shell().evaluate_script_for_result(label, script,
                                                 [answer](platform::Result<std::string> r) { *answer = std::move(r); }))
      return {};
    host.run_until([&] { return answer->has_value(); }, 10s);
    return answer->has_value() && **answer ? ***answer : std::string();
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return host.run_until(done, limit);
  }
  std::vector<std::pair<std::string, std::string>> calls_of(const std::string& command) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : calls)
      if (c.first == command) out.push_back(c);
    return out;
  }
  bool offline_up() { return app.records().layout.offline_page.load(); }
  // The page visibility the engine gives a document: hidden while its web view is.
  std::string visibility(const std::string& label) { return ask(label, "document.visibilityState"); }
};

}  // namespace

TEST(PortalOnGtk, ARefusedPortAndAnUnknownHostRaiseTheOfflinePageInThePortalView) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  fake::FakeService refused;
  refused.stop_listening();
  for (const auto& origin : {refused.origin(), std::string("http://no-such-host.invalid")}) {
    test::LogCapture logs;
    Window w(*host, origin);
    shell::open_portal(w.app, std::nullopt);
    ASSERT_TRUE(w.until([&] { return w.offline_up() && host->shell().has_webview(labels::offline); })) << origin;
    const int status = origin == refused.origin() ? 12 : 13;
    EXPECT_TRUE(logs.contains("tessaril_desktop_lib::offline", "warning",
                              "the portal could not be reached (WebKit error " + std::to_string(status) +
                                  "), so the offline page is up"))
        << origin;
    EXPECT_TRUE(w.until([&] { return w.ask(labels::offline, "document.title") == R"("Tessaril can't connect")"; }))
        << origin;
    EXPECT_EQ(w.visibility(labels::offline), R"("visible")") << origin;
    EXPECT_EQ(w.visibility(labels::portal), R"("hidden")") << origin;
    EXPECT_TRUE(w.until([&] { return !host->shell().has_drawing_area("splash"); })) << "no loading screen over it";
  }
}

TEST(PortalOnGtk, ACutConnectionLoadsAgainAtOnceBehindAHiddenPortalAndACancelKeepsTheOfflinePage) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  fake::FakeService site;
  site.on_sequence("GET", "/dashboard", {fake::Answer::close(), page("<title>Dashboard</title><p>here</p>")});
  fake::Answer long_hold = page("<p>late</p>");
  long_hold.delay = 30s;
  site.on("GET", "/held-long", long_hold);
  fake::Answer short_hold = page("<title>Back</title>");
  short_hold.delay = 2s;
  site.on("GET", "/held-short", short_hold);
  fake::FakeService refused;
  refused.stop_listening();

  test::LogCapture logs;
  Window w(*host, site.origin());
  shell::open_portal(w.app, std::nullopt);
  ASSERT_TRUE(w.until([&] { return w.ask(labels::portal, "document.title") == R"("Dashboard")"; }));
  EXPECT_EQ(site.requests_to("GET", "/dashboard").size(), 2u);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::offline", "info",
                            "the connection to the portal was cut (WebKit error 10), so the page loads again at once"));
  EXPECT_TRUE(w.until([&] { return !w.app.records().layout.portal_hidden.load(); }));
  EXPECT_FALSE(w.offline_up());
  EXPECT_TRUE(w.until([&] { return w.visibility(labels::portal) == R"("visible")"; }));

  // A refused port on the portal's host raises the offline page; a load
  // replaced before its answer came is a cancel, which keeps it; the load
  // that completes takes it down.
  ASSERT_TRUE(host->shell().load_url(labels::portal, refused.origin() + "/"));
  ASSERT_TRUE(w.until([&] { return w.offline_up(); }));
  ASSERT_TRUE(host->shell().load_url(labels::portal, site.origin() + "/held-long"));
  ASSERT_TRUE(w.until([&] { return !site.requests_to("GET", "/held-long").empty(); }));
  ASSERT_TRUE(host->shell().load_url(labels::portal, site.origin() + "/held-short"));
  ASSERT_TRUE(w.until([&] { return !site.requests_to("GET", "/held-short").empty(); }));
  EXPECT_TRUE(w.offline_up()) << "the cancel keeps the offline page";
  EXPECT_TRUE(w.until([&] { return !w.offline_up(); }));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::offline", "info", "the portal loaded again, so the offline page is down"));
  EXPECT_TRUE(w.until([&] { return w.visibility(labels::offline) == R"("hidden")"; }));
}

TEST(PortalOnGtk, AnAddressTheParsersReadApartIsRefusedBeforeAnyRequestLeaves) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  fake::FakeService site;  // the portal
  site.on("GET", "/dashboard", page("<title>Dashboard</title>"));
  site.on("GET", "/after", page("<title>After</title>"));
  fake::FakeService other;  // another origin, on this computer too
  other.on("GET", "*", page("<title>Other</title>"));
  const std::string portal_authority = site.origin().substr(std::string("http://").size());
  const std::string other_host_port = "127.0.0.1:" + std::to_string(other.port());
  // The window code's parser reads the portal as the host of both; the engine
  // would load the other origin (a backslash is a "/" to it, a tab is dropped).
  const std::string with_backslash = "http://" + other_host_port + "\\@" + portal_authority + "/x";
  const std::string with_tab = "http://127.0.0.\t1:" + std::to_string(other.port()) + "/x";

  Window w(*host, site.origin());
  // Before the window is there it opens on the dashboard instead.
  shell::open_portal(w.app, with_backslash);
  ASSERT_TRUE(w.until([&] { return w.ask(labels::portal, "document.title") == R"("Dashboard")"; }));
  // Once it is there the portal stays where it is.
  shell::open_portal(w.app, with_backslash);
  shell::open_portal(w.app, with_tab);
  shell::open_portal_unfocused(w.app, with_backslash);
  shell::open_portal_unfocused(w.app, with_tab);
  // A page of the portal loads after them, so any load of theirs would have gone out first.
  shell::open_portal(w.app, "/after");
  ASSERT_TRUE(w.until([&] { return w.ask(labels::portal, "document.title") == R"("After")"; }));
  EXPECT_TRUE(other.requests().empty()) << other.requests().front().path;
  EXPECT_TRUE(site.requests_to("GET", "/x").empty());
}

TEST(PortalOnGtk, TheDocumentStartScriptsOnThePortalHost) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  fake::FakeService site;
  const auto other = "http://localhost:" + std::to_string(site.port());
  site.on("GET", "/scripts", page(R"(<title>Scripts</title>
<a id="live" href="/live/abc">live</a> <a id="other" href=")" + other + R"(/live">elsewhere</a>
<iframe src="/frame"></iframe>
<script>
  window.seen = [];
  window.addEventListener('click', (e) => { window.seen.push(e.target.id); e.preventDefault(); });
</script>)"));
  site.on("GET", "/frame", page("<p>a frame</p>"));
  site.on("GET", "/live/*", page("<title>Record page</title>"));

  Window w(*host, site.origin());
  ASSERT_TRUE(shell::build_main_window(w.app, site.origin() + "/scripts", true));
  ASSERT_TRUE(w.until([&] { return w.ask(labels::portal, "document.title") == R"("Scripts")"; }))
      << w.ask(labels::portal, "location.href");

  // The globals, on the top document only.
  EXPECT_EQ(w.ask(labels::portal, "JSON.stringify(window.__TESSARIL_DESKTOP__)"),
            Json(R"({"version":"0.1.32","tokenStore":true,"updateNotice":true,"connectHandoff":true,)"
                 R"("firstScreen":true,"companionBar":true})")
                .dump());
  EXPECT_EQ(w.ask(labels::portal, "typeof frames[0].__TESSARIL_DESKTOP__"), R"("undefined")");

  // A plain click on a link to a record page opens the recorder instead; one
  // with Ctrl or the middle button, or to another origin, is left alone.
  auto click = [&](const std::string& id, const std::string& init) {
    (void)w.ask(labels::portal, "document.getElementById('" + id +
                                    "').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, " +
                                    init + "}))");
  };
  click("live", "button: 0");
  EXPECT_TRUE(w.until([&] { return w.calls_of("open_recorder").size() == 1; }));
  click("live", "button: 0, ctrlKey: true");
  click("live", "button: 1");
  click("other", "button: 0");
  EXPECT_EQ(w.ask(labels::portal, "JSON.stringify(window.seen)"), Json(R"(["live","live","other"])").dump());
  EXPECT_EQ(w.calls_of("open_recorder").size(), 1u);

  // History that lands on a record page steps back and opens the recorder.
  (void)w.ask(labels::portal, "history.pushState({}, '', '/live/x'); location.pathname");
  EXPECT_TRUE(w.until([&] { return w.calls_of("open_recorder").size() == 2; }));
  EXPECT_TRUE(w.until([&] { return w.ask(labels::portal, "location.pathname") == R"("/scripts")"; }));

  // The theme: light is told after 200 ms, dark at once, each change once.
  EXPECT_TRUE(w.until([&] { return w.calls_of("set_theme").size() == 1; }));
  EXPECT_EQ(w.calls_of("set_theme").back().second, R"({"dark":false})");
  (void)w.ask(labels::portal, "document.documentElement.setAttribute('data-theme', 'dark'); 1");
  (void)w.ask(labels::portal, "document.documentElement.setAttribute('data-theme', 'dark'); 2");
  EXPECT_TRUE(w.until([&] { return w.calls_of("set_theme").size() == 2; }));
  EXPECT_EQ(w.calls_of("set_theme").back().second, R"({"dark":true})");
  const auto light_at = std::chrono::steady_clock::now();
  (void)w.ask(labels::portal, "document.documentElement.removeAttribute('data-theme'); 1");
  EXPECT_TRUE(w.until([&] { return w.calls_of("set_theme").size() == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - light_at, 200ms);
  EXPECT_EQ(w.calls_of("set_theme").back().second, R"({"dark":false})");

  // A portal opened on a record page shows the dashboard (no reload) and opens the recorder.
  ASSERT_TRUE(host->shell().load_url(labels::portal, site.origin() + "/live/7"));
  EXPECT_TRUE(w.until([&] { return w.calls_of("open_recorder").size() == 3; }, 20s))
      << w.calls_of("open_recorder").size() << " " << w.ask(labels::portal, "location.href");
  EXPECT_TRUE(w.until([&] { return w.ask(labels::portal, "location.pathname") == R"("/dashboard")"; }));
  EXPECT_EQ(w.ask(labels::portal, "document.title"), R"("Record page")");
  EXPECT_TRUE(site.requests_to("GET", "/dashboard").empty());
}

TEST(EngineOnGtk, ReportsEachFailureOnceWithItsStatusAndItsErrorPageIsNoLoad) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  auto& shell = host->shell();

  fake::FakeService site;
  site.on("GET", "/page", fake::Answer{200, {{"Content-Type", "text/html"}}, "<p>here</p>"});
  site.on("GET", "/cut", fake::Answer::close());
  fake::Answer slow{200, {{"Content-Type", "text/html"}}, "<p>late</p>"};
  slow.delay = 20s;
  site.on("GET", "/slow", slow);
  fake::FakeService refused;
  refused.stop_listening();

  std::mutex mutex;
  std::vector<std::string> seen;
  auto note = [&](std::string line) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(line));
  };
  auto count = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), line));
  };

  platform::WindowOptions window;
  window.label = "errors";
  ASSERT_TRUE(shell.create_window(window));
  platform::WebViewOptions view;
  view.label = "errors";
  view.bounds = {0, 0, 800, 600};
  view.on_load = [&](platform::LoadStage stage, const std::string& url) {
    note((stage == platform::LoadStage::started ? "started " : "finished ") + url);
  };
  view.on_load_failed = [&](const platform::LoadFailure& f) {
    note("failed " + f.url + " " + std::to_string(static_cast<int>(f.status)));
  };
  ASSERT_TRUE(shell.add_webview("errors", view));

  struct {
    std::string url;
    int status;
  } rows[] = {
      {refused.origin() + "/", 12},
      {"http://no-such-host.invalid/", 13},
      {site.origin() + "/cut", 10},
  };
  auto starting = [&](const std::string& prefix) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  };
  // The document the web view holds and how far it has loaded, as its script sees it.
  auto document = [&]() -> std::string {
    std::optional<platform::Result<std::string>> answer;
    if (!shell.evaluate_script_for_result("errors", "location.href + ' ' + document.readyState",
                                          [&](platform::Result<std::string> r) { answer = std::move(r); }))
      return {};
    host->run_until([&] { return answer.has_value(); }, 10s);
    return answer && *answer ? **answer : std::string();
  };
  // Each failure is told once, then the engine's error page (which its
  // scripts see as about:blank) loads at the failing address, untold.
  const auto page = site.origin() + "/page";
  const auto page_document = nlohmann::json(page + " complete").dump();
  const auto error_document = nlohmann::json(std::string("about:blank complete")).dump();
  for (const auto& row : rows) {
    ASSERT_TRUE(shell.load_url("errors", page));
    ASSERT_TRUE(host->run_until([&] { return document() == page_document; }, 60s));
    {
      std::lock_guard lock(mutex);
      seen.clear();
    }
    ASSERT_TRUE(shell.load_url("errors", row.url));
    const auto failed = "failed " + row.url + " " + std::to_string(row.status);
    EXPECT_TRUE(host->run_until([&] { return count(failed) == 1 && starting("finished ") == 1; }, 60s)) << row.url;
    EXPECT_TRUE(host->run_until([&] { return document() == error_document; }, 60s)) << row.url;
    EXPECT_EQ(shell.webview_url("errors").value_or(""), row.url);
    EXPECT_EQ(count("started " + row.url), 1u) << row.url;
    EXPECT_EQ(starting("started "), 1u) << row.url;
    EXPECT_EQ(starting("finished "), 1u) << row.url;
    EXPECT_EQ(starting("failed "), 1u) << row.url;
  }

  // A load replaced before its answer came is a cancel, with no error page.
  {
    std::lock_guard lock(mutex);
    seen.clear();
  }
  const auto slow_url = site.origin() + "/slow";
  ASSERT_TRUE(shell.load_url("errors", slow_url));
  EXPECT_TRUE(host->run_until([&] { return count("started " + slow_url) == 1; }, 60s));
  EXPECT_TRUE(host->run_until([&] { return !site.requests_to("GET", "/slow").empty(); }, 60s));
  ASSERT_TRUE(shell.load_url("errors", site.origin() + "/page"));
  EXPECT_TRUE(host->run_until([&] { return count("finished " + site.origin() + "/page") == 1; }, 60s));
  EXPECT_EQ(count("failed " + slow_url + " 14"), 1u) << [&] {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& line : seen) all += line + "\n";
    return all;
  }();


  shell.destroy_window("errors");
  host->run_until([&] { return !shell.has_window("errors"); });
}
