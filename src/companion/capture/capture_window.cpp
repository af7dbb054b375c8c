#include "companion/capture/capture_window.h"

#include "app/notifier.h"
#include "companion/capture/moment_picture.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/tasks.h"

#include <boost/asio/bind_executor.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tessaril::capture {
namespace {

using platform::Monitor;
using platform::PhysicalPoint;
using platform::PhysicalRect;


// The portal window is off the screen this long after it was asked to minimize.
constexpr std::chrono::milliseconds minimize_settle{450};

std::int64_t overlap(const PhysicalRect& a, const PhysicalRect& b) {
  const std::int64_t w = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                         std::max<std::int64_t>(a.x, b.x);
  const std::int64_t h = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                         std::max<std::int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from `p` to the rectangle (0 inside it).
std::int64_t distance2(const PhysicalRect& r, PhysicalPoint p) {
  const auto axis = [](std::int64_t v, std::int64_t from, std::int64_t length) -> std::int64_t {
    if (v < from) return from - v;
    if (length > 0 && v >= from + length) return v - (from + length - 1);
    return length > 0 ? 0 : std::abs(v - from);
  };
  const std::int64_t dx = axis(p.x, r.x, r.width), dy = axis(p.y, r.y, r.height);
  return dx * dx + dy * dy;
}

struct Task {
  CaptureNeeds needs;
  CaptureRequest request;
  bool portal_minimized = false;
  std::vector<Monitor> monitors;

  // The end of a capture that failed on its way: the portal back, the user told.
  void fail(const std::string& why) const {
    needs.records.busy.store(false);
    if (portal_minimized) {
      auto& app = needs.app;
      app.shell().post([&app] { shell::open_portal(app, std::nullopt); });
    }
    log::get("capture")->warn("screen moment not taken: {}", why);
    if (auto* notifier = needs.app.notifier()) notifier->show_notification(not_captured_title, why);
  }
};

void open_window(Task task, std::uint64_t id, PhysicalRect grabbed);

// The grab and the preview, on the blocking pool.
void grab(Task task) {
  auto& records = task.needs.records;
  const auto wall = task.needs.app.clock().wall_now();
  const std::int64_t captured_at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  std::optional<Monitor> monitor;
  if (auto window = task.needs.grabber.foreground_window()) {
    monitor = monitor_near(task.monitors, *window);
  } else {
    monitor = monitor_at(task.monitors, task.needs.grabber.pointer().value_or(PhysicalPoint{0, 0}));
  }
  if (!monitor) return task.fail("the screen could not be found");
  const PhysicalRect r = monitor->bounds;
  if (r.width <= 0 || r.height <= 0) return task.fail("the screen has no size");
  auto picture = task.needs.grabber.grab(r.x, r.y, static_cast<std::uint32_t>(r.width),
                                         static_cast<std::uint32_t>(r.height), true);
  if (!picture) return task.fail(picture.error());
  auto preview = preview_data_url(*picture);
  if (!preview) return task.fail(preview.error());
  log::get("capture")->info("screen moment: {} by {} taken", picture->width, picture->height);
  const std::uint64_t id = records.take_id();
  app::PendingCapture pending{task.request.session_id,
                              task.request.origin,
                              std::move(*preview),
                              task.request.title,
                              std::make_shared<const platform::ScreenPicture>(std::move(*picture)),
                              id,
                              captured_at_ms};
  records.slot.put(std::move(pending));
  auto& shell = task.needs.app.shell();
  shell.post([task = std::move(task), id, r]() mutable { open_window(std::move(task), id, r); });
}

// Keeps the page over the whole window as it is resized.
void fit_page(platform::Shell& shell) {
  auto size = shell.inner_size(window_label);
  auto scale = shell.scale_factor(window_label);
  if (!size || !scale || *scale <= 0) return;
  runtime::warn_if_failed(
      shell.set_webview_bounds(window_label, {0, 0, size->width / *scale, size->height / *scale}), "capture",
      "fitting the capture page to its window");
}

// The window, on the main thread.
void open_window(Task task, std::uint64_t id, PhysicalRect grabbed) {
  auto& shell = task.needs.app.shell();
  const WindowPlace place =
      capture_window_place(window_monitor(shell.monitors().value_or(std::vector<Monitor>{}), grabbed));
  platform::WindowOptions options;
  options.label = window_label;
  options.title = window_title;
  options.inner_size = place.size;
  options.min_inner_size = {560, 420};
  options.outer_position = place.position;
  options.background = {255, 255, 255, 255};
  auto built = shell.create_window(options);
  if (built) {
    platform::WebViewOptions page;
    page.label = window_label;
    page.url = shell::local_page_url("capture.html");
    page.bounds = {0, 0, place.size.width, place.size.height};
    built = shell.add_webview(window_label, page);
    if (!built) shell.destroy_window(window_label);
  }
  if (!built) {
    task.needs.records.slot.forget(id);
    return task.fail("the capture window could not open: " + built.error());
  }
  auto& app = task.needs.app;
  auto& records = task.needs.records;
  const bool minimized = task.portal_minimized;
  runtime::warn_if_failed(
      shell.set_window_event_handler(window_label,
                                     [&app, &records, id, minimized](platform::WindowEvent event) {
                                       if (event == platform::WindowEvent::resized ||
                                           event == platform::WindowEvent::scale_changed)
                                         fit_page(app.shell());
                                       if (event != platform::WindowEvent::destroyed)
                                         return platform::EventAnswer::proceed;
                                       // A newer capture in the slot is left alone.
                                       records.slot.forget(id);
                                       if (minimized) app.shell().post([&app] { shell::open_portal(app, std::nullopt); });
                                       return platform::EventAnswer::proceed;
                                     }),
      "capture", "watching the capture window");
  (void)shell.focus_window(window_label);  // the window manager may refuse; the window is there
  records.busy.store(false);
}

}  // namespace

std::optional<Monitor> monitor_near(const std::vector<Monitor>& monitors, const PhysicalRect& window) {
  std::optional<Monitor> best;
  std::int64_t most = 0;
  for (const auto& m : monitors)
    if (const auto o = overlap(m.bounds, window); o > most) {
      most = o;
      best = m;
    }
  if (best) return best;
  return monitor_at(monitors, {static_cast<int>(std::int64_t{window.x} + window.width / 2),
                               static_cast<int>(std::int64_t{window.y} + window.height / 2)});
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, PhysicalPoint point) {
  std::optional<Monitor> best;
  std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
  for (const auto& m : monitors)
    if (const auto d = distance2(m.bounds, point); d < nearest) {
      nearest = d;
      best = m;
    }
  return best;
}

std::optional<Monitor> window_monitor(const std::vector<Monitor>& monitors, const PhysicalRect& grabbed) {
  const PhysicalPoint centre{static_cast<int>(std::int64_t{grabbed.x} + grabbed.width / 2),
                             static_cast<int>(std::int64_t{grabbed.y} + grabbed.height / 2)};
  std::optional<Monitor> monitor;
  for (const auto& m : monitors)
    if (distance2(m.bounds, centre) == 0) monitor = m;
  if (monitor) return monitor;
  // The grabbed monitor went meanwhile: the window opens where the desktop
  // lives, wherever the window system lists that monitor.
  for (const auto& m : monitors)
    if (m.primary) return m;
  return std::nullopt;
}

WindowPlace capture_window_place(const std::optional<Monitor>& monitor) {
  if (!monitor) return {{960, 720}, {160, 90}};
  const double s = monitor->scale > 0 ? monitor->scale : 1;
  const double lw = monitor->bounds.width / s, lh = monitor->bounds.height / s;
  const double width = std::min(0.8 * lw, 960.0), height = std::min(0.8 * lh, 720.0);
  return {{width, height}, {(lw - width) / 2 + monitor->bounds.x / s, (lh - height) / 2 + monitor->bounds.y / s}};
}

void open_capture_window(const CaptureNeeds& needs, CaptureRequest request) {
  auto& shell = needs.app.shell();
  shell.post([task = Task{needs, std::move(request), false, {}}]() mutable {
    auto& app = task.needs.app;
    auto& shell = app.shell();
    if (shell.has_window(window_label)) {
      // The capture on screen stays the one; no new grab.
      (void)shell.unminimize_window(window_label);
      (void)shell.show_window(window_label);
      (void)shell.focus_window(window_label);
      return;
    }
    if (task.needs.records.busy.exchange(true)) return;  // another capture is grabbing
    if (shell::main_window_in_front(app) && shell.has_window(shell::labels::main))
      task.portal_minimized = shell.minimize_window(shell::labels::main).has_value();
    task.monitors = shell.monitors().value_or(std::vector<Monitor>{});
    if (!task.portal_minimized) return shell::post_blocking(app, [task = std::move(task)]() mutable { grab(std::move(task)); });
    // The grab waits until the portal window is off the screen.
    auto& clock = app.clock();
    const auto executor = app.tasks().tasks;
    clock.async_wait_until(clock.now() + minimize_settle,
                           boost::asio::bind_executor(executor, [task = std::move(task)](boost::system::error_code) mutable {
                             auto& app = task.needs.app;
                             shell::post_blocking(app, [task = std::move(task)]() mutable { grab(std::move(task)); });
                           }));
  });
}

}  // namespace tessaril::capture
