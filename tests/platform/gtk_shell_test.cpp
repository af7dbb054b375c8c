// The real GTK shell under an X server (the test command runs it under Xvfb
// with openbox): the main window opens where it was left, shows a page served
// on loopback in the portal view, and keeps that view on the portal.
#include "app/app_state.h"
#include "config/assets.h"
#include "platform/linux/gtk_shell.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/tasks.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "support/x11_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

// A small HTTP/1.1 server on 127.0.0.1 that answers from a table of pages and
// keeps the request lines it saw.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<std::string(const std::string& path)> page) : page_(std::move(page)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  std::optional<std::string> first_starting(const std::string& prefix) const {
    for (const auto& p : paths())
      if (p.starts_with(prefix)) return p;
    return std::nullopt;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const auto first_space = request.find(' ');
      const auto second_space = request.find(' ', first_space + 1);
      if (first_space != std::string::npos && second_space != std::string::npos) {
        const auto path = request.substr(first_space + 1, second_space - first_space - 1);
        {
          std::lock_guard lock(mutex_);
          paths_.push_back(path);
        }
        const auto body = page_(path);
        const auto answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  std::function<std::string(const std::string&)> page_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

}  // namespace

TEST(GtkShell, ThePortalWindowOpensWhereItWasLeftShowsThePortalAndSendsOtherOriginsOutside) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X display (the test command provides one)";

  int port = 0;
  LoopbackServer server([&port](const std::string& path) -> std::string {
    if (path == "/dashboard") {
      return "<!doctype html><title>portal</title><body style='margin:0'>"
             "<a id='out' href='https://elsewhere.invalid/page'>elsewhere</a>"
             "<iframe src='http://localhost:" + std::to_string(port) + "/frame'></iframe></body>";
    }
    return "<!doctype html><p>" + path + "</p>";
  });
  port = server.port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& gtk = **started;

  std::mutex served_mutex;
  std::vector<std::string> served;
  ASSERT_TRUE(gtk.register_uri_scheme(std::string(config::assets::local_scheme), [&](const platform::SchemeRequest& request) {
    std::lock_guard lock(served_mutex);
    served.push_back(request.path);
    return platform::SchemeResponse{200, "text/html", {{"Content-Security-Policy", "default-src 'self'"}},
                                    "<!doctype html><p>status</p>"};
  }));

  test::RecordingOpener opener;
  runtime::Runtime runtime(2, 2);
  runtime::SystemClock clock(runtime.executor());
  auto tasks = std::make_shared<shell::TaskExecutors>(shell::TaskExecutors{runtime.executor(), runtime.blocking()});
  shell::AppHandle app(gtk, opener, clock, tasks);

  test::TempDir folder("gtk-shell");
  app::AppStateInit init;
  init.data_folder = folder.path();
  init.models_dir = folder / "models";
  init.settings.app_origin = origin;
  init.placement = app::Placement{100, 80, 900, 640, false, 1};
  app.manage(app::make_app_state(std::move(init)));

  std::optional<test::XGeometry> geometry;
  std::optional<std::string> seen_after_click, seen_after_script;
  bool page_loaded = false, status_served = false, link_opened = false, script_refused = false;

  std::thread scenario([&] {
    shell::open_portal(app, std::nullopt);
    page_loaded = wait_for([&] { return server.first_starting("/frame").has_value(); });
    status_served = wait_for([&] {
      std::lock_guard lock(served_mutex);
      return std::find(served.begin(), served.end(), "/status.html") != served.end();
    });

    wait_for([&] {
      geometry = test::x11_window_geometry("Tessaril");
      return geometry && geometry->outer_x == 100 && geometry->outer_y == 80 && geometry->width == 900 &&
             geometry->height == 640;
    }, 10s);

    auto report = [&](const std::string& tag) -> std::optional<std::string> {
      (void)gtk.evaluate_script(shell::labels::portal,
                                "fetch('/seen/" + tag + "?' + encodeURIComponent(location.href) + '&' + innerWidth + 'x' + innerHeight)");
      std::optional<std::string> line;
      wait_for([&] { return (line = server.first_starting("/seen/" + tag)).has_value(); }, 10s);
      return line;
    };

    (void)gtk.evaluate_script(shell::labels::portal, "document.getElementById('out').click()");
    link_opened = wait_for([&] {
      auto opened = opener.opened();
      return std::find(opened.begin(), opened.end(), "https://elsewhere.invalid/page") != opened.end();
    }, 10s);
    seen_after_click = report("click");

    const auto foreign = "http://localhost:" + std::to_string(port) + "/foreign";
    (void)gtk.evaluate_script(shell::labels::portal, "location.href = '" + foreign + "'");
    script_refused = wait_for([&] {
      auto opened = opener.opened();
      return std::find(opened.begin(), opened.end(), foreign) != opened.end();
    }, 10s);
    seen_after_script = report("script");
    gtk.exit(0);
  });
  EXPECT_EQ(gtk.run(), 0);
  scenario.join();

  EXPECT_TRUE(page_loaded) << "the portal page and its frame were not requested";
  EXPECT_TRUE(status_served) << "the status page was not asked of its scheme";
  ASSERT_TRUE(geometry) << "no window titled Tessaril on the X server";
  EXPECT_EQ(geometry->outer_x, 100);
  EXPECT_EQ(geometry->outer_y, 80);
  EXPECT_EQ(geometry->width, 900);
  EXPECT_EQ(geometry->height, 640);

  // A link to another origin goes to the opener; the view stays on the portal,
  // which fills the window (no strip until the portal says it has no bar).
  EXPECT_TRUE(link_opened);
  const auto dashboard = "?" + std::string("http%3A%2F%2F127.0.0.1%3A") + std::to_string(port) + "%2Fdashboard&900x640";
  ASSERT_TRUE(seen_after_click);
  EXPECT_TRUE(seen_after_click->ends_with(dashboard)) << *seen_after_click;
  // So does a script's navigation to another origin; the frame of another
  // origin inside the page loaded where it was.
  EXPECT_TRUE(script_refused);
  ASSERT_TRUE(seen_after_script);
  EXPECT_TRUE(seen_after_script->ends_with(dashboard)) << *seen_after_script;
  const auto opened = opener.opened();
  EXPECT_EQ(std::count_if(opened.begin(), opened.end(), [](const auto& a) { return a.find("/frame") != std::string::npos; }),
            0);
}
