#include "support/gtk_host.h"

#include "config/assets.h"
#include "runtime/runtime.h"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace tessaril::test {

GtkHost* GtkHost::get() {
  static GtkHost* host = []() -> GtkHost* {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return nullptr;
    // WebKit keeps its storage (local storage, caches) in folders named after
    // the program. CTest runs each test in a process of its own, side by side,
    // so without a name of their own they would share one local storage
    // database, and one test's sign-out could not clear what another keeps.
    const std::string name = std::string(g_get_prgname() ? g_get_prgname() : "tessaril-tests") + "-" +
                             std::to_string(static_cast<long>(getpid()));
    g_set_prgname(name.c_str());
    auto started = platform::gtk::GtkShell::start();
    if (!started) return nullptr;
    auto* h = new GtkHost();
    h->shell_ = std::move(*started);
    auto registered = h->shell_->register_uri_scheme(
        std::string(config::assets::local_scheme), [h](const platform::SchemeRequest& request) {
          platform::SchemeHandler handler;
          {
            std::lock_guard lock(h->mutex_);
            handler = h->handler_;
          }
          if (!handler) return platform::SchemeResponse{404, "text/plain", {}, "nothing is served"};
          return handler(request);
        });
    if (!registered) return nullptr;
    return h;
  }();
  return host;
}

void GtkHost::serve(platform::SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool GtkHost::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then, so the limit is looked at while nothing happens.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

void GtkHost::close_and_stop(const std::string& window, runtime::Runtime& runtime) {
  shell_->destroy_window(window);
  run_until([&] { return !shell_->has_window(window); });
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    runtime.stop();
    stopped = true;
  });
  run_until([&] { return stopped.load(); });
  stopper.join();
}

}  // namespace tessaril::test
