// The real GTK shell under an X server (the test command runs it under Xvfb
// with openbox): the main window opens where it was left, shows a page served
// on loopback in the portal view, and keeps that view on the portal.
#include "app/app_state.h"
#include "config/assets.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/main_thread.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/tasks.h"
#include "support/on_a_worker.h"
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
#include <future>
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

// What a loopback server serves for a page that runs `script` at once: that
// page at "/page", nothing anywhere else.
std::function<std::string(const std::string& path)> page_running(std::string script) {
  return [script = std::move(script)](const std::string& path) -> std::string {
    return path == "/page" ? "<!doctype html><script>" + script + "</script>" : "";
  };
}

// A loopback port where nothing listens.
int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// Whether the test command gave an X display, which these tests need.
bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// A shown window of the shell's default size, by its label and title.
platform::WindowOptions probe_window(std::string label, std::string title) {
  platform::WindowOptions window;
  window.label = std::move(label);
  window.title = std::move(title);
  return window;
}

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
  if (!has_display()) GTEST_SKIP() << "needs an X display (the test command provides one)";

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
  runtime::ManualClock clock;  // the delayed placement save waits on it
  auto tasks = std::make_shared<shell::TaskExecutors>(shell::TaskExecutors{runtime.executor(), runtime.blocking()});
  shell::AppHandle app(gtk, opener, clock, tasks);

  test::TempDir folder("gtk-shell");
  app::AppStateInit init;
  init.data_folder = folder.path();
  init.models_dir = folder / "models";
  init.settings.app_origin = origin;
  init.placement = app::Placement{100, 80, 900, 640, false, 1};
  auto state = app::make_app_state(std::move(init));
  app.manage(state);

  std::optional<test::XGeometry> geometry;
  std::optional<std::string> seen_after_click, seen_after_script, seen_after_resize;
  bool resized_recorded = false, saved_after_a_second = false;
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
    });

    auto report = [&](const std::string& tag) -> std::optional<std::string> {
      (void)gtk.evaluate_script(shell::labels::portal,
                                "fetch('/seen/" + tag + "?' + encodeURIComponent(location.href) + '&' + innerWidth + 'x' + innerHeight)");
      std::optional<std::string> line;
      wait_for([&] { return (line = server.first_starting("/seen/" + tag + "?")).has_value(); });
      return line;
    };

    (void)gtk.evaluate_script(shell::labels::portal, "document.getElementById('out').click()");
    link_opened = wait_for([&] {
      auto opened = opener.opened();
      return std::find(opened.begin(), opened.end(), "https://elsewhere.invalid/page") != opened.end();
    });
    seen_after_click = report("click");

    const auto foreign = "http://localhost:" + std::to_string(port) + "/foreign";
    (void)gtk.evaluate_script(shell::labels::portal, "location.href = '" + foreign + "'");
    script_refused = wait_for([&] {
      auto opened = opener.opened();
      return std::find(opened.begin(), opened.end(), foreign) != opened.end();
    });
    seen_after_script = report("script");

    // The user makes the window larger: the portal follows, and where the
    // window was left is written a second after the last change.
    // Only the mapped window: GTK's hidden leader window of the process has
    // the same title and pid, and may come first in the search.
    const auto resize = "xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
                        " --name '^Tessaril$' windowsize 1000 600";
    auto recorded = [&] {
      auto p = state->placement.current();
      return p && p->width == 1000 && p->height == 600;
    };
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         !resized_recorded && std::chrono::steady_clock::now() < until;)
      resized_recorded = std::system(resize.c_str()) == 0 && wait_for(recorded, 5s);
    // The record follows the window's configure event; the web view gets its
    // new size from GTK and its web process a moment later, so the page is
    // asked again until it has it or the limit has passed.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int asked = 1;; ++asked) {
      seen_after_resize = report("resize-" + std::to_string(asked));
      if ((seen_after_resize && seen_after_resize->ends_with("&1000x600")) || std::chrono::steady_clock::now() >= until)
        break;
      std::this_thread::sleep_for(50ms);
    }
    // Every recorded change starts its delayed save on a worker; the clock
    // moves only once each of them waits on it, or a save started late would
    // wait a second past this advance.
    wait_for([&] { return clock.pending_waits() >= app.records().placement_changes.load(); });
    const bool early = std::filesystem::exists(folder / "window.json");
    clock.advance(1s);
    saved_after_a_second = !early && wait_for([&] { return app::placement::load_placement(folder.path()).has_value(); });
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
  EXPECT_TRUE(resized_recorded);
  ASSERT_TRUE(seen_after_resize);
  EXPECT_TRUE(seen_after_resize->ends_with("&1000x600")) << *seen_after_resize;
  EXPECT_TRUE(saved_after_a_second);
  const auto saved = app::placement::load_placement(folder.path());
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (app::Placement{100, 80, 1000, 600, false, 1}));

  const auto opened = opener.opened();
  EXPECT_EQ(std::count_if(opened.begin(), opened.end(), [](const auto& a) { return a.find("/frame") != std::string::npos; }),
            0);
}

TEST(GtkShell, WebViewsRunTheirScriptsTellTheirLoadsHearPageEventsAndTheLoopHandsWorkOver) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (the test command provides one)";

  LoopbackServer server(page_running("fetch('/ran?' + window.early)"));
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& gtk = **started;

  std::mutex mutex;
  std::vector<std::string> loads;
  auto note = [&](std::string line) {
    std::lock_guard lock(mutex);
    loads.push_back(std::move(line));
  };
  auto noted = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(loads.begin(), loads.end(), line) != loads.end();
  };

  auto window = probe_window("probe", "Probe");
  ASSERT_TRUE(gtk.create_window(window));
  platform::WebViewOptions view;
  view.label = "probe";
  view.url = origin + "/page";
  view.bounds = {0, 0, 800, 600};
  // One script in the page's own world at document start, one in the bridge's
  // isolated world that hears page events.
  view.scripts = {{"window.early = document.readyState;", platform::ScriptFrames::top_frame, {}},
                  {"window.__tessarilDeliverEvent = (e, p) => fetch('" + origin +
                       "/event/' + e + '?' + encodeURIComponent(JSON.stringify(p)));",
                   platform::ScriptFrames::top_frame, "tessaril-bridge"}};
  view.on_load = [&](platform::LoadStage stage, const std::string& url) {
    note((stage == platform::LoadStage::started ? "started " : "finished ") + url);
  };
  view.on_load_failed = [&](const platform::LoadFailure& f) {
    note("failed " + f.url + " status " + std::to_string(static_cast<int>(f.status)));
  };
  ASSERT_TRUE(gtk.add_webview("probe", view));

  bool ran_early = false, finished = false, heard_all = false, heard_one = false, failed = false;
  bool handed_over = false, inline_on_main = false;
  std::thread scenario([&] {
    ran_early = wait_for([&] { return server.first_starting("/ran?loading").has_value(); });
    finished = wait_for([&] { return noted("finished " + origin + "/page"); });
    (void)gtk.emit_all("recorder-state", R"({"phase":"idle"})");
    heard_all = wait_for([&] {
      return server.first_starting("/event/recorder-state?%7B%22phase%22%3A%22idle%22%7D").has_value();
    });
    (void)gtk.emit_to("probe", "panel-changed", "true");
    heard_one = wait_for([&] { return server.first_starting("/event/panel-changed?true").has_value(); });

    // Work posted from the main thread runs before the post returns.
    std::promise<void> done;
    gtk.post([&] {
      bool ran = false;
      gtk.post([&] { ran = true; });
      inline_on_main = ran && gtk.on_main_thread();
      done.set_value();
    });
    handed_over = done.get_future().wait_for(30s) == std::future_status::ready;

    const auto nobody = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    (void)gtk.load_url("probe", nobody);
    failed = wait_for([&] { return noted("failed " + nobody + " status 12"); });  // cannot connect
    gtk.exit(3);
  });
  EXPECT_EQ(gtk.run(), 3);
  scenario.join();

  EXPECT_TRUE(ran_early) << "the document-start script did not run first";
  EXPECT_TRUE(noted("started " + origin + "/page"));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(heard_all);
  EXPECT_TRUE(heard_one);
  EXPECT_TRUE(handed_over);
  EXPECT_TRUE(inline_on_main);
  EXPECT_TRUE(failed);

  // Once the loop has ended, a query from another thread fails instead of waiting for ever.
  auto late = std::async(std::launch::async, [&] { return gtk.inner_size("probe"); });
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(late.get());
}

// Page calls answered later, from another thread: the answer reaches a page
// whose view still stands, once; one whose view is gone meanwhile is dropped
// (nothing of the engine's is touched for it, and its page, if it still runs,
// hears at most that the call was not answered), and the shell goes on.
TEST(GtkShell, AnAnswerReachesItsPageOnceAndOneForAGoneViewIsDropped) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (the test command provides one)";

  LoopbackServer server(page_running(
      "__TESSARIL_BRIDGE__.invoke('later', {}).then("
      "(v) => fetch('/answered?' + encodeURIComponent(JSON.stringify(v))),"
      "(e) => fetch('/refused?' + encodeURIComponent(e)));"));
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& gtk = **started;

  std::mutex mutex;
  std::vector<platform::PageReply> waiting;
  gtk.set_page_call_handler([&](platform::PageCall call, platform::PageReply reply) {
    std::lock_guard lock(mutex);
    if (call.command == "later") waiting.push_back(std::move(reply));
  });
  auto calls = [&] {
    std::lock_guard lock(mutex);
    return waiting.size();
  };
  auto open = [&](const std::string& label) {
    auto window = probe_window(label, label);
    (void)gtk.create_window(window);
    platform::WebViewOptions view;
    view.label = label;
    view.url = origin + "/page";
    view.bounds = {0, 0, 400, 300};
    (void)gtk.add_webview(label, view);
  };
  // Answered on a thread of its own, as a command's task answers.
  auto answer_elsewhere = [&](std::size_t index, std::string json) {
    std::thread([&, index, json = std::move(json)] {
      std::lock_guard lock(mutex);
      waiting[index].resolve(json);
      waiting[index].resolve("\"again\"");  // a second answer is ignored
    }).join();
  };

  bool first_called = false, second_called = false, second_answered = false, only_once = false;
  std::thread scenario([&] {
    open("gone");
    first_called = wait_for([&] { return calls() == 1; });
    // The view goes before its call is answered.
    gtk.destroy_window("gone");
    wait_for([&] { return !gtk.has_webview("gone"); });
    answer_elsewhere(0, "\"too late\"");
    open("kept");
    second_called = wait_for([&] { return calls() == 2; });
    answer_elsewhere(1, "\"in time\"");
    second_answered = wait_for([&] { return server.first_starting("/answered?").has_value(); });
    std::this_thread::sleep_for(500ms);  // time for anything more to arrive
    // The gone view's page may still hear, while its web process winds down,
    // that its call was never answered; it never hears an answer.
    std::size_t answers = 0;
    for (const auto& p : server.paths())
      if (p.starts_with("/answered?")) ++answers;
    only_once = answers == 1 && server.first_starting("/answered?%22in%20time%22").has_value();
    gtk.exit(0);
  });
  EXPECT_EQ(gtk.run(), 0);
  scenario.join();
  EXPECT_TRUE(first_called);
  EXPECT_TRUE(second_called);
  EXPECT_TRUE(second_answered) << "the page whose view stands got no answer";
  EXPECT_TRUE(only_once) << "answers the pages saw: " << [&] {
    std::string all;
    for (const auto& p : server.paths()) all += p + " ";
    return all;
  }();
  {
    std::lock_guard lock(mutex);
    waiting.clear();  // answered already: nothing more goes out
  }
}

// A page stops its timers while nobody can see it, and that works only when
// the web view learns it: a window hidden to the tray and a web view hidden
// inside its shown window both make the page hidden, and showing them again
// makes it visible.
TEST(GtkShell, APageIsHiddenWhileItsWindowOrItsViewIsHidden) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (the test command provides one)";

  LoopbackServer server(page_running(
      "let n = 0;"
      "const tell = () => fetch('/seen/' + (++n) + '/' + document.visibilityState);"
      "document.addEventListener('visibilitychange', tell); tell();"));
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& gtk = **started;

  auto window = probe_window("seen", "Visibility probe");
  ASSERT_TRUE(gtk.create_window(window));
  platform::WebViewOptions view;
  view.label = "seen";
  view.url = origin + "/page";
  view.bounds = {0, 0, 400, 300};
  ASSERT_TRUE(gtk.add_webview("seen", view));

  // The page's last word on its visibility.
  auto last_seen = [&]() -> std::string {
    std::string last;
    for (const auto& p : server.paths())
      if (p.starts_with("/seen/")) last = p.substr(p.rfind('/') + 1);
    return last;
  };
  struct Step {
    std::string name;
    std::function<void()> act;
    std::string expected;
    bool reached = false;
  };
  std::vector<Step> steps{
      {"shown at first", [] {}, "visible"},
      {"window hidden to the tray", [&] { (void)gtk.hide_window("seen"); }, "hidden"},
      {"window shown again", [&] { (void)gtk.show_window("seen"); }, "visible"},
      {"view hidden in its window", [&] { (void)gtk.hide_webview("seen"); }, "hidden"},
      {"view shown again", [&] { (void)gtk.show_webview("seen"); }, "visible"},
  };
  std::thread scenario([&] {
    for (auto& step : steps) {
      step.act();
      step.reached = wait_for([&] { return last_seen() == step.expected; }, 10s);
      if (!step.reached) break;
    }
    gtk.exit(0);
  });
  EXPECT_EQ(gtk.run(), 0);
  scenario.join();
  for (const auto& step : steps) EXPECT_TRUE(step.reached) << step.name << ": the page said " << last_seen();
}

// Keys typed into a window reach a page without a click into it: a web view
// added after its window was shown has them as soon as the window has the
// focus, one given the keyboard has them next, and when that one is hidden
// they go back to the largest web view shown.
TEST(GtkShell, KeysReachAPageWheneverItsWindowHasTheFocus) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (the test command provides one)";

  // Each page's field holds the focus in it, and says what it holds at every change.
  LoopbackServer server([](const std::string& path) -> std::string {
    if (path != "/big" && path != "/strip") return "";
    return "<!doctype html><body><input id=f><script>"
           "const f = document.getElementById('f'); f.focus();"
           "f.addEventListener('input', () => fetch(location.pathname + '/typed/' + f.value));"
           "fetch(location.pathname + '/ready');</script>";
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& gtk = **started;

  auto window = probe_window("keys", "Keyboard probe");
  window.inner_size = {400, 300};
  ASSERT_TRUE(gtk.create_window(window));  // shown before its web views are in
  for (const auto& [label, bounds] : {std::pair{"big", platform::LogicalRect{0, 0, 400, 260}},
                                      std::pair{"strip", platform::LogicalRect{0, 260, 400, 40}}}) {
    platform::WebViewOptions view;
    view.label = label;
    view.url = origin + "/" + label;
    view.bounds = bounds;
    ASSERT_TRUE(gtk.add_webview("keys", view));
  }
  auto seen = [&](const std::string& path) { return server.first_starting(path).has_value(); };
  struct Step {
    std::string name;
    std::function<void()> act;
    std::string keys;
    std::string expected;  // what the server is asked for then
    bool reached = false;
  };
  std::vector<Step> steps{
      {"the window focused", [&] { (void)gtk.focus_window("keys"); }, "ab", "/big/typed/ab"},
      {"the strip given the keyboard", [&] { (void)gtk.focus_webview("strip"); }, "c", "/strip/typed/c"},
      {"the strip hidden", [&] { (void)gtk.hide_webview("strip"); }, "d", "/big/typed/abd"},
  };
  std::thread scenario([&] {
    const bool loaded = wait_for([&] { return seen("/big/ready") && seen("/strip/ready"); }, 20s);
    for (auto& step : steps) {
      if (!loaded) break;
      step.act();
      if (!wait_for([&] { return gtk.is_focused("keys").value_or(false); }, 10s)) break;
      const auto typing = "xdotool type --delay 40 " + step.keys;
      step.reached = std::system(typing.c_str()) == 0 && wait_for([&] { return seen(step.expected); }, 5s);
      if (!step.reached) break;
    }
    gtk.destroy_window("keys");
    gtk.exit(0);
  });
  EXPECT_EQ(gtk.run(), 0);
  scenario.join();
  std::string asked;
  for (const auto& p : server.paths()) asked += p + " ";
  for (const auto& step : steps) EXPECT_TRUE(step.reached) << step.name << ": the pages asked " << asked;
}

TEST(GtkShell, NoWindowCanBeKeptOutOfScreenCaptures) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (the test command provides one)";
  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& gtk = **started;
  auto window = probe_window("sealed", "Capture probe");
  ASSERT_TRUE(gtk.create_window(window));
  const auto kept = gtk.exclude_from_capture("sealed");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "X11 cannot keep a window out of screen captures");
  const auto none = gtk.exclude_from_capture("nowhere");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error(), kept.error());  // no such window
  gtk.destroy_window("sealed");
}

// A window tells of its first frame once it is on the screen and painted: a
// window made hidden draws nothing, however long the loop runs, and one
// asked after its first frame hears of it at once.
TEST(GtkShell, AWindowTellsOfItsFirstFrameOnlyOnceItIsShownAndDrawn) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (the test command provides one)";
  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& gtk = **started;
  auto window = probe_window("first-frame", "First frame probe");
  window.visible = false;
  ASSERT_TRUE(gtk.create_window(window));
  std::atomic<int> told{0};
  std::atomic<bool> told_off_main{false};
  auto count = [&] {
    if (!gtk.on_main_thread()) told_off_main = true;
    ++told;
  };
  ASSERT_TRUE(gtk.when_drawn("first-frame", count));
  EXPECT_FALSE(gtk.when_drawn("nowhere", count)) << "no such window";
  int while_hidden = -1;
  bool drawn = false, asked_late = false;
  std::thread scenario([&] {
    std::this_thread::sleep_for(800ms);
    while_hidden = told;
    gtk.post([&] { (void)gtk.show_window("first-frame"); });
    drawn = wait_for([&] { return told == 1; }, 10s);
    gtk.post([&] { (void)gtk.when_drawn("first-frame", count); });
    asked_late = wait_for([&] { return told == 2; }, 5s);
    gtk.exit(0);
  });
  EXPECT_EQ(gtk.run(), 0);
  scenario.join();
  EXPECT_EQ(while_hidden, 0) << "a hidden window has drawn no frame";
  EXPECT_TRUE(drawn) << "no first frame once shown";
  EXPECT_TRUE(asked_late) << "asked after its first frame, it was not told";
  EXPECT_FALSE(told_off_main);
}

namespace {

// A helper that asks the shell, as the shell's own helpers do (opening the
// portal window), and the code that calls it, as a page command does. Kept
// out of line, as they are when each is in a file of its own.
[[gnu::noinline]] bool look_at_the_window(platform::Shell& shell) {
  const auto visible = shell.is_visible("waits");
  return visible && *visible;
}
[[gnu::noinline]] void a_command_of_the_page(platform::Shell& shell) {
  if (look_at_the_window(shell)) std::abort();  // not reached: the check ends the process first
}

}  // namespace

// A wait for the main thread: the blocking pool may wait and is answered once
// the loop turns; a runtime worker that waits ends the process (strictly, as
// tests run), before anything is posted, naming the shell's operation and the
// place of the code that waited: this test's own function and file, whether
// it calls through the shell's interface, as the program does, or the GTK
// shell itself; and, where the code waited through a helper of its own, the
// worker's calls name the code beyond the helper.
TEST(GtkShellDeathTest, ARuntimeWorkerThatWaitsForTheMainThreadEndsTheProcessAndThePoolIsAnswered) {
  if (!has_display()) GTEST_SKIP() << "needs an X display (the test command provides one)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::gtk::set_thread_check(platform::gtk::ThreadCheck::strict);
  auto started = platform::gtk::GtkShell::start();
  ASSERT_TRUE(started) << started.error();
  auto& gtk = **started;
  auto window = probe_window("waits", "Wait probe");
  ASSERT_TRUE(gtk.create_window(window));

  platform::Shell& shell = gtk;
  EXPECT_DEATH(test::on_a_worker([&] { (void)shell.has_webview("waits"); }),
               "panic: a runtime worker waited for the main thread, in [a-z:]*GtkShell::has_webview, waited for by "
               ".*GtkShellDeathTest_ARuntimeWorkerThatWaitsForTheMainThread[A-Za-z]*_Test::TestBody.* "
               "\\(.*tests/platform/gtk_shell_test.cpp:[0-9]+\\) on thread tessaril-worker");
  EXPECT_DEATH(test::on_a_worker([&] { (void)gtk.is_visible("waits"); }),
               "panic: a runtime worker waited for the main thread, in [a-z:]*GtkShell::is_visible, waited for by "
               ".*GtkShellDeathTest_ARuntimeWorkerThatWaitsForTheMainThread[A-Za-z]*_Test::TestBody.* "
               "\\(.*tests/platform/gtk_shell_test.cpp:[0-9]+\\) on thread tessaril-worker");
  // Reached through a helper, the place named is the helper's; the worker's
  // calls, listed after it, name the code that called the helper, with its
  // file and line.
  EXPECT_DEATH(test::on_a_worker([&] { a_command_of_the_page(shell); }),
               "panic: a runtime worker waited for the main thread, in [a-z:]*GtkShell::is_visible, waited for by "
               "[^\n]*look_at_the_window[^\n]* \\(.*tests/platform/gtk_shell_test.cpp:[0-9]+\\) on thread tessaril-worker\n"
               "the waiting thread's calls, innermost first:\n"
               "( *[0-9]+# [^\n]*\n)* *[0-9]+# [^\n]*a_command_of_the_page[^\n]* at [^\n]*tests/platform/gtk_shell_test.cpp:[0-9]+\n");

  runtime::Runtime rt{1, 1};
  std::promise<platform::Result<bool>> answer;
  boost::asio::post(rt.blocking(), [&] {
    answer.set_value(gtk.is_visible("waits"));
    gtk.exit(0);
  });
  EXPECT_EQ(gtk.run(), 0);
  auto visible = answer.get_future().get();
  EXPECT_TRUE(visible) << visible.error();  // answered: the window stands
}
