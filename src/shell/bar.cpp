#include "shell/bar.h"

#include "app/app_state.h"
#include "app/notifier.h"
#include "app/process_wide.h"
#include "platform/on_main.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/tasks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaril::shell {
namespace {

namespace asio = boost::asio;
using platform::PhysicalRect;

constexpr double no_monitor_x = 1200, no_monitor_y = 900;

// A logical length times the scale, to the nearest whole physical pixel; what
// does not fit a 32-bit integer is held at its end, and what is not a number is 0.
int saturated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<int>(v);
}
int physical(double logical, double scale) { return saturated(std::round(logical * scale)); }

void set_size_state(AppHandle& app, BarSize size) {
  auto& record = app.records().bar;
  std::lock_guard lock(record.mutex);
  record.size = size;
  record.corner.reset();
}

asio::awaitable<void> close_after(AppHandle& app, std::chrono::nanoseconds delay) {
  auto sleeping = runtime::sleep_for(app.clock(), delay);
  co_await std::move(sleeping);  // named: the co_await rule
  app.shell().post([&app] { close_bar_when_idle(app); });
}

asio::awaitable<void> stop_hint(AppHandle& app, app::ProcessWide& process, app::Notifier& notifier) {
  auto bringing = platform::on_main(app.shell(), [&app, &process] { return bring_up_bar(app, process); });
  const bool seen = co_await std::move(bringing);  // named: the co_await rule
  // The bar that would say how to stop cannot be seen.
  if (!seen) notifier.show_notification(bar_title, "Press Ctrl+Alt+Shift+R again to stop and save");
}

}  // namespace

std::optional<platform::Monitor> primary_monitor(const platform::Shell& shell) {
  auto monitors = shell.monitors();
  if (!monitors) return std::nullopt;
  for (const auto& m : *monitors)
    if (m.primary) return m;
  return std::nullopt;
}

platform::LogicalPoint bar_place(const std::optional<platform::Monitor>& monitor) {
  if (!monitor || !(monitor->scale > 0)) return {no_monitor_x, no_monitor_y};
  const auto& w = monitor->work_area;
  const double s = monitor->scale;
  const double room = bar_side + bar_inset;
  return {w.x / s + std::max(w.width / s - room, 0.0), w.y / s + std::max(w.height / s - room, 0.0)};
}

platform::Result<> size_bar(platform::Shell& shell, const std::string& label, PhysicalRect bounds) {
  bounds.width = std::max(bounds.width, 1);
  bounds.height = std::max(bounds.height, 1);
  auto placed = shell.set_outer_bounds(label, bounds);
  if (!placed) return placed;
  // The page fills the window whatever its size.
  const double scale = shell.scale_factor(label).value_or(1);
  if (shell.has_webview(label))
    return shell.set_webview_bounds(label, {0, 0, bounds.width / scale, bounds.height / scale});
  return {};
}

void show_bar(platform::Shell& shell, bool show) {
  // A companion window is shown without being activated.
  (void)(show ? shell.show_window(labels::bar) : shell.hide_window(labels::bar));
}

void open_bar(AppHandle& app) {
  auto& shell = app.shell();
  auto log = log::get("shell");
  const auto at = bar_place(primary_monitor(shell));
  const bool front = main_window_in_front(app);
  set_size_state(app, BarSize::collapsed);

  platform::WindowOptions window;
  window.label = labels::bar;
  window.title = bar_title;
  window.background = platform::Rgba{0, 0, 0, 0};
  window.inner_size = {bar_side, bar_side};
  window.outer_position = platform::LogicalPoint{at.x, at.y};
  // Made hidden while the main window is in front: it steps aside from the start.
  window.visible = !front;
  window.companion = true;
  window.resizable = false;
  auto built = shell.create_window(window);
  if (built) {
    platform::WebViewOptions page;
    page.label = labels::bar;
    page.url = local_page_url("bar.html");
    page.background = platform::Rgba{0, 0, 0, 0};
    page.bounds = {0, 0, bar_side, bar_side};
    built = shell.add_webview(labels::bar, page);
    if (!built) shell.destroy_window(labels::bar);
  }
  if (!built) {
    log->error("the floating bar could not open: {}", built.error());
    return;
  }

  // Its outer frame exactly 64 logical pixels square, in the window's own
  // scale, at the corner it was built at (wherever the window manager may
  // still be putting it).
  auto corner = shell.placed_position(labels::bar);
  auto scale = shell.scale_factor(labels::bar);
  if (corner && scale) {
    const int side = physical(bar_side, *scale);
    (void)size_bar(shell, labels::bar, {corner->x, corner->y, side, side});
  }
  // Where it was put: the window manager may not have placed it yet.
  double x = at.x, y = at.y;
  auto position = shell.placed_position(labels::bar);
  scale = shell.scale_factor(labels::bar);
  if (position && scale && *scale > 0) {
    x = position->x / *scale;
    y = position->y / *scale;
  }
  log->info("floating bar opened at ({}, {}){}", std::lround(x), std::lround(y),
            front ? ", stepping aside while the Tessaril window is in front" : "");
}

void close_bar(AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window(labels::bar)) return;
  set_size_state(app, BarSize::collapsed);
  shell.destroy_window(labels::bar);
}

void close_bar_when_idle(AppHandle& app) {
  auto state = app.app_state();
  if (state && state->status.with([](const app::DesktopState& s) { return app::bar_in_use(s); })) return;
  close_bar(app);
}

void close_bar_later(AppHandle& app) { spawn(app, close_after(app, bar_close_delay)); }

bool bring_up_bar(AppHandle& app, app::ProcessWide& process) {
  process.bar_dismissal.with([](app::BarDismissal& d) { d = app::bar_dismissal::NotDismissed{}; });
  auto& shell = app.shell();
  if (!shell.has_window(labels::bar)) open_bar(app);
  if (!shell.has_window(labels::bar)) return false;
  return !main_window_in_front(app);
}

namespace {

// The work area of the monitor that holds `at` (else the primary's); none
// when the window system names none.
std::optional<PhysicalRect> work_area_at(const platform::Shell& shell, platform::PhysicalPoint at) {
  auto monitors = shell.monitors();
  if (!monitors) return std::nullopt;
  std::optional<PhysicalRect> primary;
  for (const auto& m : *monitors) {
    const auto& b = m.bounds;
    if (at.x >= b.x && at.y >= b.y && at.x - b.x < b.width && at.y - b.y < b.height) return m.work_area;
    if (m.primary) primary = m.work_area;
  }
  return primary;
}

// `start` moved so that `length` from it lies within `from` .. `from + room`,
// where it fits; in doubles, so no sum can overflow.
double within(double start, double length, double from, double room) {
  if (room < length) return from;
  return std::clamp(start, from, from + room - length);
}

}  // namespace

void expand_bar(AppHandle& app, bool expanded, bool left) {
  auto& shell = app.shell();
  if (!shell.has_window(labels::bar)) return;
  auto& record = app.records().bar;
  // Held across the questions and the move, so overlapping requests act one after the other.
  std::lock_guard lock(record.mutex);
  const bool open = record.size != BarSize::collapsed;
  if (expanded == open) return;  // an open bar is not moved to the other side
  // Where the program put the window, never where the window manager may
  // have moved it meanwhile (a move still on its way, a window kept on screen).
  const auto placed = shell.placed_position(labels::bar);
  const auto scale = shell.scale_factor(labels::bar);
  if (!placed || !scale) return;
  const int narrow = physical(bar_side, *scale);
  const int wide = physical(bar_open_width, *scale);
  if (expanded) {
    // At rest the window stands at its corner (a drag moved both).
    const double corner_x = placed->x, corner_y = placed->y;
    double x = left ? corner_x + narrow - wide : corner_x;
    double y = corner_y;
    // Open, it stays within the work area, whichever side it opens to.
    const platform::PhysicalPoint middle{saturated(corner_x + narrow / 2.0), saturated(corner_y + narrow / 2.0)};
    if (const auto area = work_area_at(shell, middle)) {
      x = within(x, wide, area->x, area->width);
      y = within(y, narrow, area->y, area->height);
    }
    record.size = left ? BarSize::open_left : BarSize::open_right;
    record.corner = std::pair{placed->x, placed->y};
    record.opened_at = std::pair{saturated(x), saturated(y)};
    (void)size_bar(shell, labels::bar, {record.opened_at.first, record.opened_at.second, wide, narrow});
  } else {
    // Back to its corner, moved by as much as a drag moved the open bar.
    double x = placed->x, y = placed->y;
    if (record.corner) {
      x = static_cast<double>(record.corner->first) + placed->x - record.opened_at.first;
      y = static_cast<double>(record.corner->second) + placed->y - record.opened_at.second;
    }
    record.size = BarSize::collapsed;
    record.corner.reset();
    (void)size_bar(shell, labels::bar, {saturated(x), saturated(y), narrow, narrow});
  }
}

void ShellFloatingBar::open_bar() { shell::open_bar(app_); }
void ShellFloatingBar::close_bar() { shell::close_bar(app_); }
void ShellFloatingBar::close_bar_later() { shell::close_bar_later(app_); }
void ShellFloatingBar::show_bar(bool show) { shell::show_bar(app_.shell(), show); }
void ShellFloatingBar::show_stop_hint() { spawn(app_, stop_hint(app_, process_, notifier_)); }

}  // namespace tessaril::shell
