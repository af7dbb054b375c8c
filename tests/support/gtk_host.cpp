#include "support/gtk_host.h"

#include <glib.h>

#include <cstdlib>

namespace tessaril::test {

GtkHost* GtkHost::get() {
  static GtkHost* host = []() -> GtkHost* {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return nullptr;
    auto started = platform::gtk::GtkShell::start();
    if (!started) return nullptr;
    auto* h = new GtkHost();
    h->shell_ = std::move(*started);
    auto registered = h->shell_->register_uri_scheme("tessaril-app", [h](const platform::SchemeRequest& request) {
      std::lock_guard lock(h->pages_mutex_);
      auto at = h->pages_.find(request.path);
      if (at == h->pages_.end()) return platform::SchemeResponse{404, "text/plain", {}, "no such page"};
      return platform::SchemeResponse{200, "text/html", {}, at->second};
    });
    if (!registered) return nullptr;
    return h;
  }();
  return host;
}

void GtkHost::serve(const std::string& path, std::string html) {
  std::lock_guard lock(pages_mutex_);
  pages_[path] = std::move(html);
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

void GtkHost::run_for(std::chrono::milliseconds span) {
  run_until([] { return false; }, span);
}

void GtkHost::open(const std::string& window, const std::string& webview, const std::string& url) {
  platform::WindowOptions w;
  w.label = window;
  w.title = window;
  w.inner_size = {480, 360};
  (void)shell_->create_window(w);
  platform::WebViewOptions v;
  v.label = webview;
  v.url = url;
  v.bounds = {0, 0, 480, 360};
  (void)shell_->add_webview(window, v);
}

void GtkHost::close(const std::string& window) {
  shell_->destroy_window(window);
  run_until([&] { return !shell_->has_window(window); }, std::chrono::seconds(5));
}

}  // namespace tessaril::test
