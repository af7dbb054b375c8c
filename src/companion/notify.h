#pragma once
// The program's desktop notifications: a title and one line of text, silent;
// a click opens the portal window (at the notification's link, or at its
// default page). A notification whose link is the page the portal already
// shows in front of the user is not shown. Each one is shown by a task of the
// blocking pool, so a caller never waits and never learns the outcome.
// Log lines: tessaril_desktop_lib::notify.
#include "app/notifier.h"
#include "platform/toast_notifier.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::notify {

struct ToastRequest {
  std::string title;
  std::string body;
  std::optional<std::string> link;  // where a click leads; none: the portal's default page
};

// What a notification reaches.
struct NotifyContext {
  platform::Notifier* notifier = nullptr;
  // Runs the work on the blocking pool and returns at once.
  std::function<void(std::function<void()>)> run_blocking;
  // The address the portal web view shows while the main window is in front
  // (it exists, is visible, not minimized, and has the focus) and has its
  // portal web view; none otherwise. Waits for the main thread's answer.
  std::function<std::optional<std::string>()> portal_page_in_front;
  // Starts showing the portal at the link (none: its default page) as a task.
  std::function<void(const std::optional<std::string>& link)> open_portal;
};

// Whether `shown` is the page `link` points at: the same origin and the same
// path once trailing "/" are removed (query and fragment not compared).
bool same_page(std::string_view link, std::string_view shown);

// The body of one notification's task.
void toast_task(const NotifyContext& context, ToastRequest request);

// Starts a notification's task; returns at once.
void spawn_toast(const NotifyContext& context, std::string title, std::string body, std::optional<std::string> link);
void show(const NotifyContext& context, const std::string& title, const std::string& body);

// The records' notifier on this module.
class Notifications final : public app::Notifier {
 public:
  explicit Notifications(NotifyContext context) : context_(std::move(context)) {}
  void show_notification(std::string title, std::string body) override {
    spawn_toast(context_, std::move(title), std::move(body), std::nullopt);
  }

 private:
  NotifyContext context_;
};

}  // namespace tessaril::notify
