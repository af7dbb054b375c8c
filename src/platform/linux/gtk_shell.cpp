#include "platform/linux/gtk_internal.h"
#include "platform/linux/held.h"


#include <cstdlib>

namespace tessaril::platform::gtk {

void prefer_x11_backend() {
  const char* chosen = std::getenv("GDK_BACKEND");
  if (chosen == nullptr || *chosen == '\0') setenv("GDK_BACKEND", "x11", 1);
}

// ---- the main-thread queue ---------------------------------------------------

void GtkShell::Impl::post(std::function<void()> work) {
  if (on_main()) {
    if (!closed) work();
    return;
  }
  std::unique_lock lock(queue_mutex);
  if (closed) {
    lock.unlock();
    return;  // `work` is destroyed here, outside the lock
  }
  queue.push_back(std::move(work));
  if (wake_pending) return;
  wake_pending = true;
  lock.unlock();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<Impl*>(self)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkShell::Impl::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex);
    batch.swap(queue);
    wake_pending = false;
  }
  for (auto& work : batch) {
    if (closed) break;
    work();
  }
}

void GtkShell::Impl::close_queue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex);
    closed = true;
    dropped.swap(queue);
  }
  // Destroying the dropped work breaks the promises of any waiting query.
}

WindowEntry* GtkShell::Impl::window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

WebViewEntry* GtkShell::Impl::webview(const std::string& label) {
  auto it = webviews.find(label);
  return it == webviews.end() ? nullptr : it->second.get();
}

// ---- life --------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  require_main_thread();
  impl_->close_queue();
  for (auto& [label, entry] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    g_signal_handlers_disconnect_by_data(entry->overlay, entry.get());
  }
  for (auto& [label, entry] : impl_->webviews) g_signal_handlers_disconnect_by_data(entry->view, entry.get());
  for (auto& [label, entry] : impl_->areas) {
    if (entry->timer != 0 && !entry->ticking) g_source_remove(entry->timer);
    g_signal_handlers_disconnect_by_data(entry->widget, entry.get());
  }
  for (auto& [label, entry] : impl_->windows) gtk_widget_destroy(entry->window);
  impl_->areas.clear();
  impl_->webviews.clear();
  impl_->windows.clear();
  {
    std::lock_guard lock(impl_->window_labels_mutex);
    impl_->window_labels.clear();
  }
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

Result<std::unique_ptr<GtkShell>> GtkShell::start() {
  prefer_x11_backend();
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(Error("no display could be opened"));
  claim_main_thread();
  auto impl = std::make_unique<Impl>();
  impl->loop = g_main_loop_new(nullptr, FALSE);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run() {
  require_main_thread();
  if (!impl_->exit_requested) g_main_loop_run(impl_->loop);
  impl_->close_queue();
  return impl_->exit_code;
}

bool GtkShell::on_main_thread() const { return impl_->on_main(); }

void GtkShell::post(std::function<void()> work) { impl_->post(std::move(work)); }

void GtkShell::exit(int code) {
  impl_->post([impl = impl_.get(), code] {
    if (impl->exit_requested) return;
    impl->exit_requested = true;
    impl->exit_code = code;
    g_main_loop_quit(impl->loop);
  });
}

// ---- monitors ------------------------------------------------------------------

Result<std::vector<Monitor>> GtkShell::monitors(CallerPlace caller) const {
  return impl_->call(caller, []() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return tl::unexpected(Error("no display is open"));
    std::vector<Monitor> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor == nullptr) continue;
      // GDK gives both rectangles in its own logical units.
      const int scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle bounds, work;
      gdk_monitor_get_geometry(monitor, &bounds);
      gdk_monitor_get_workarea(monitor, &work);
      auto physical = [scale](const GdkRectangle& r) {
        return PhysicalRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
      };
      out.push_back(Monitor{physical(bounds), physical(work), static_cast<double>(scale),
                            monitor == gdk_display_get_primary_monitor(display)});
    }
    return out;
  });
}

namespace {
void apply_default_icon(const Picture& picture) {
  GBytes* bytes = g_bytes_new(picture.rgba.data(), picture.rgba.size());
  const auto pixbuf = Held<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width), static_cast<int>(picture.height),
      static_cast<int>(picture.width * 4)));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf.get());
}
}  // namespace

Result<> GtkShell::set_default_window_icon(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.rgba.size() != picture.width * picture.height * 4u)
    return tl::unexpected(std::string("the window icon picture is empty or cut short"));
  post([picture] { apply_default_icon(picture); });
  return {};
}

}  // namespace tessaril::platform::gtk
