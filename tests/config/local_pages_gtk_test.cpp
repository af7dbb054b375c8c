// The local pages in the real engine: a test host on the GTK shell serves the
// probe pages through the local scheme, exactly as the program serves its own,
// and the page reports what ran and what the policy refused.
#include "config/assets.h"
#include "platform/linux/gtk_shell.h"
#include "support/probe_assets.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

namespace {

using namespace tessaril;
using platform::SchemeRequest;
using platform::SchemeResponse;

// Injected at document start. Once the page has loaded it reports back through
// its own origin, as a picture request the test host answers, so the report
// obeys the same policy as the page.
constexpr const char* report_script = R"JS(
(function () {
  var violations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push(e.effectiveDirective || e.violatedDirective);
  });
  window.addEventListener('load', function () {
    setTimeout(function () {
      var report = {
        out: document.getElementById('out').textContent,
        styled: getComputedStyle(document.getElementById('styled')).color,
        sheet: getComputedStyle(document.getElementById('sheet')).color,
        seal: document.getElementById('seal').naturalWidth,
        violations: violations
      };
      new Image().src = '/__report?' + encodeURIComponent(JSON.stringify(report));
    }, 200);
  });
})();
)JS";

std::string unescape(const std::string& text) {
  char* plain = g_uri_unescape_string(text.c_str(), nullptr);
  std::string out = plain ? plain : "";
  g_free(plain);
  return out;
}

TEST(LocalPagesOnGtk, ProbePageRunsUnderItsPolicyAndAChangedInlineScriptIsRefused) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
  platform::gtk::prefer_x11_backend();
  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& shell = **started;

  const std::string page_url = std::string(config::assets::local_origin) + "/probe.html";
  const auto serve_probe = config::assets::page_server(fixtures::probe_assets);
  std::vector<std::string> policies;   // of each serving of probe.html
  std::vector<std::string> bodies;
  std::vector<nlohmann::json> reports;
  bool change_script = false;

  auto handler = [&](const SchemeRequest& request) -> SchemeResponse {
    if (request.path == "/__report") {
      reports.push_back(nlohmann::json::parse(unescape(request.uri.substr(request.uri.find('?') + 1)), nullptr,
                                              false));
      if (reports.size() == 1) {
        // The same page again, one byte of its inline script changed, under the header it was served with.
        change_script = true;
        g_idle_add(
            [](gpointer data) -> gboolean {
              std::unique_ptr<std::pair<platform::Shell*, std::string>> args(
                  static_cast<std::pair<platform::Shell*, std::string>*>(data));
              (void)args->first->load_url("probe", args->second);
              return G_SOURCE_REMOVE;
            },
            new std::pair<platform::Shell*, std::string>(&shell, page_url));
      } else {
        shell.exit(0);
      }
      return SchemeResponse{204, "text/plain", {}, ""};
    }
    SchemeResponse response = serve_probe(request);
    if (request.path == "/probe.html" && response.status == 200) {
      policies.push_back(response.headers.at(0).second);
      if (change_script) {
        auto at = response.body.find("'The inline script ran.'");
        if (at != std::string::npos) response.body[at + 22] = '!';
      }
      bodies.push_back(response.body);
    }
    return response;
  };
  ASSERT_TRUE(shell.register_uri_scheme(std::string(config::assets::local_scheme), handler));

  platform::WindowOptions window;
  window.label = "host";
  window.title = "Local page host";
  window.inner_size = {800, 600};
  ASSERT_TRUE(shell.create_window(window));
  std::vector<std::string> failures;
  platform::WebViewOptions view;
  view.label = "probe";
  view.url = page_url;
  view.bounds = {0, 0, 800, 600};
  view.scripts.push_back({report_script, platform::ScriptFrames::top_frame, ""});
  view.on_load_failed = [&](const platform::LoadFailure& f) { failures.push_back(f.url + ": " + f.message); };
  ASSERT_TRUE(shell.add_webview("host", view));

  // A real engine on a real display: a stuck load fails the test instead of hanging it.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) shell.exit(2);
  });
  const int code = shell.run();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();

  ASSERT_EQ(code, 0) << "the pages did not report back in time";
  EXPECT_TRUE(failures.empty()) << failures.front();
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_EQ(policies.size(), 2u);

  const auto& clean = reports[0];
  EXPECT_EQ(clean["out"], "The inline script ran.");
  EXPECT_EQ(clean["styled"], "rgb(1, 2, 3)");
  EXPECT_EQ(clean["sheet"], "rgb(4, 5, 6)");
  EXPECT_EQ(clean["seal"], 126);
  EXPECT_EQ(clean["violations"], nlohmann::json::array());

  const auto& changed = reports[1];
  EXPECT_EQ(changed["out"], "The inline script has not run.");
  EXPECT_EQ(changed["styled"], "rgb(1, 2, 3)");
  ASSERT_EQ(changed["violations"].size(), 1u) << changed.dump();
  EXPECT_TRUE(changed["violations"][0].get<std::string>().starts_with("script-src")) << changed.dump();

  // Two servings, two nonces, each named only in its own header.
  const std::regex nonce("<style nonce=\"([0-9]+)\">");
  std::smatch m0, m1;
  ASSERT_TRUE(std::regex_search(bodies[0], m0, nonce));
  ASSERT_TRUE(std::regex_search(bodies[1], m1, nonce));
  EXPECT_NE(m0[1].str(), m1[1].str());
  EXPECT_NE(policies[0].find("'nonce-" + m0[1].str() + "'"), std::string::npos);
  EXPECT_EQ(policies[0].find("'nonce-" + m1[1].str() + "'"), std::string::npos);
  EXPECT_NE(policies[1].find("'nonce-" + m1[1].str() + "'"), std::string::npos);
}

}  // namespace
