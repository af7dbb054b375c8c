#include "shell/window_placement.h"

#include "app/app_state.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/tasks.h"

#include <cmath>

namespace tessaril::shell {

namespace {

// At least this much of the window's width on a screen, logical pixels.
constexpr double min_visible_width = 120;
// Physical coordinates at or below this on both axes mark a parked window.
constexpr double parked = -32000;

struct Candidate {
  double x, y;  // physical pixels at the scale of the chosen monitor
};

}  // namespace

WindowGeometry default_geometry() { return WindowGeometry{}; }

std::optional<WindowGeometry> fit_to_screens(const app::Placement& p, const std::vector<platform::Monitor>& monitors) {
  if (!app::placement::is_plausible(p) || monitors.empty()) return std::nullopt;
  const double s = p.scale;
  const double left = p.x * s;
  const double right = (p.x + p.width + frame_width) * s;
  const double top = p.y * s;

  // The first monitor whose work area holds enough of the window's top edge.
  const platform::Monitor* chosen = nullptr;
  for (const auto& m : monitors) {
    const double wx = m.work_area.x, wy = m.work_area.y, ww = m.work_area.width, wh = m.work_area.height;
    if (std::fmin(wx + ww, right) - std::fmax(wx, left) >= min_visible_width * s && top >= wy - 8 * s &&
        top + 32 * s <= wy + wh) {
      chosen = &m;
      break;
    }
  }
  if (chosen == nullptr) return std::nullopt;

  // Within the work area, not larger than it, not smaller than the minimum.
  // fmin and fmax give the other operand where one is not a number.
  const double m = chosen->scale;
  const double wx = chosen->work_area.x, wy = chosen->work_area.y;
  const double ww = chosen->work_area.width, wh = chosen->work_area.height;
  const double width = std::fmax(min_window_size.width, std::fmin(p.width, ww / m - frame_width));
  const double height = std::fmax(min_window_size.height, std::fmin(p.height, wh / m - frame_height));
  const double max_x = std::fmax(wx, wx + ww - (width + frame_width) * m);
  const double max_y = std::fmax(wy, wy + wh - (height + frame_height) * m);
  const double x = std::fmax(wx, std::fmin(left, max_x));
  const double y = std::fmax(wy, std::fmin(top, max_y));

  // The corner must stand on a monitor of the same scale, or on the chosen one.
  for (double vertical : {y, max_y, wy}) {
    for (double horizontal : {x, max_x, wx}) {
      const platform::LogicalPoint corner{horizontal / m, vertical / m};
      for (const auto& k : monitors) {
        const double ks = k.scale;
        const double px = std::round(corner.x * ks), py = std::round(corner.y * ks);
        const auto& b = k.bounds;
        if (!(b.x <= px + 8 * ks && px <= b.x + b.width && b.y <= py && py <= b.y + b.height)) continue;
        if (&k == chosen || ks == m) return WindowGeometry{{width, height}, corner, p.maximized};
        break;
      }
    }
  }
  return std::nullopt;
}

WindowGeometry restored_geometry(AppHandle& app) {
  auto state = app.app_state();
  if (!state) return default_geometry();
  auto remembered = state->placement.current();
  if (!remembered) return default_geometry();
  auto monitors = app.shell().monitors();
  if (!monitors) {
    log::get("shell")->warn("the screens could not be read, so the window opens filling the screen: {}",
                            monitors.error());
    return default_geometry();
  }
  if (auto fitted = fit_to_screens(*remembered, *monitors)) return *fitted;
  log::get("shell")->info("where the window was left is on no screen now, so it opens filling the screen");
  return default_geometry();
}

std::optional<app::Placement> placement_to_remember(const WindowReading& r,
                                                    const std::optional<app::Placement>& remembered) {
  const double s = r.scale;
  for (double v : {r.x, r.y, r.width, r.height, s})
    if (!std::isfinite(v)) return std::nullopt;
  if (s <= 0 || r.minimized || r.width == 0 || r.height == 0 || (r.x <= parked && r.y <= parked)) return std::nullopt;

  app::Placement next;
  const bool plausible = remembered && app::placement::is_plausible(*remembered);
  if (!r.maximized) {
    next = {r.x / s, r.y / s, r.width / s, r.height / s, false, s};
  } else {
    // While maximized the record keeps a rectangle for the restored window:
    // the remembered one when its centre lies in the maximized window.
    bool keep = false;
    if (plausible) {
      const auto& o = *remembered;
      const double cx = (o.x + (o.width + frame_width) / 2) * o.scale;
      const double cy = (o.y + (o.height + frame_height) / 2) * o.scale;
      keep = r.x <= cx && cx < r.x + r.width + frame_width * s && r.y <= cy && cy < r.y + r.height + frame_height * s;
    }
    if (keep) {
      next = *remembered;
      next.maximized = true;
    } else {
      // Else that size (or the default) centred in it, 8 pixels in at least.
      const double w = plausible ? remembered->width : default_window_size.width;
      const double h = plausible ? remembered->height : default_window_size.height;
      const double x = std::max(r.x + 8 * s, r.x + ((r.width + frame_width * s) - (w + frame_width) * s) / 2);
      const double y = std::max(r.y + 8 * s, r.y + ((r.height + frame_height * s) - (h + frame_height) * s) / 2);
      next = {x / s, y / s, w, h, true, s};
    }
  }
  if (remembered && *remembered == next) return std::nullopt;
  return next;
}

namespace {

boost::asio::awaitable<void> delayed_save(AppHandle& app, std::uint64_t change) {
  co_await runtime::sleep_for(app.clock(), std::chrono::seconds(1));
  // A later change has its own delayed save.
  if (app.records().placement_changes.load() != change) co_return;
  post_blocking(app, [&app] { placement::save_current(app); });
}

}  // namespace

void remember_placement(AppHandle& app) {
  auto state = app.app_state();
  auto& shell = app.shell();
  if (!state || !shell.has_window(labels::main)) return;
  auto position = shell.outer_position(labels::main);
  auto size = shell.inner_size(labels::main);
  const bool minimized = shell.is_minimized(labels::main).value_or(false);
  const bool maximized = shell.is_maximized(labels::main).value_or(false);
  auto scale = shell.scale_factor(labels::main);
  if (!position || !size || !scale) return;

  const WindowReading reading{static_cast<double>(position->x), static_cast<double>(position->y),
                              static_cast<double>(size->width), static_cast<double>(size->height),
                              minimized, maximized, *scale};
  // Only this handler, on the main thread, changes the record.
  auto next = placement_to_remember(reading, state->placement.current());
  if (!next) return;
  state->placement.remember(*next);
  const auto change = ++app.records().placement_changes;
  spawn(app, delayed_save(app, change));
}

namespace placement {

void save_current(AppHandle& app) {
  if (auto state = app.app_state()) app::save_placement(state->placement);
}

}  // namespace placement

}  // namespace tessaril::shell
