#include "platform/linux/libnotify_notifier.h"

#include "platform/linux/glib_error.h"
#include "runtime/result.h"

#include <libnotify/notify.h>

#include <mutex>

namespace tessaril::platform::libnotify {

namespace {

using ClickHandler = std::function<void()>;

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto* handler = static_cast<ClickHandler*>(data);
  if (*handler) (*handler)();
}

void free_handler(gpointer data) { delete static_cast<ClickHandler*>(data); }

// The notification keeps itself (and with it the click handler) until the
// server reports it closed.
void on_closed(NotifyNotification* n, gpointer) { g_object_unref(n); }

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(std::string app_name, std::string desktop_entry)
      : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

  runtime::Result<> show(const Toast& toast, std::function<void()> on_click) override {
    {
      std::lock_guard lock(init_mutex_);
      if (!notify_is_initted() && !notify_init(app_name_.c_str()))
        return tl::unexpected(std::string("the notification service could not be set up"));
    }
    NotifyNotification* n = notify_notification_new(toast.title.c_str(), toast.body.c_str(), nullptr);
    notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
    notify_notification_add_action(n, "default", "Open Tessaril", on_default_action,
                                   new ClickHandler(std::move(on_click)), free_handler);
    g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
      std::string text = glib::take_error(error, "the notification was not shown");
      g_signal_handlers_disconnect_by_func(n, reinterpret_cast<gpointer>(on_closed), nullptr);
      g_object_unref(n);
      return tl::unexpected(text);
    }
    return {};
  }

 private:
  std::string app_name_;
  std::string desktop_entry_;
  std::mutex init_mutex_;
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(std::string app_name, std::string desktop_entry) {
  return std::make_unique<LibnotifyNotifier>(std::move(app_name), std::move(desktop_entry));
}

}  // namespace tessaril::platform::libnotify
