#include "shell/layout.h"

#include "runtime/result.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/loading.h"
#include "shell/splash.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaril::shell {

std::optional<platform::LogicalSize> logical_inner_size(const platform::Shell& shell, const std::string& window) {
  auto size = shell.inner_size(window);
  auto scale = shell.scale_factor(window);
  if (!size || !scale || !std::isfinite(*scale) || *scale <= 0) return std::nullopt;
  const double width = size->width / *scale;
  const double height = size->height / *scale;
  if (!(width > 1) || !(height > 1)) return std::nullopt;
  return platform::LogicalSize{width, height};
}

// A web view placed, shown or hidden: nothing waits on it, a failure is logged.
void set_webview_bounds(platform::Shell& shell, const std::string& label, const platform::LogicalRect& b) {
  runtime::warn_if_failed(shell.set_webview_bounds(label, {b.x, b.y, std::max(b.width, 0.0), std::max(b.height, 0.0)}),
                          "shell", "placing the " + std::string(label) + " view");
}
void set_shown(platform::Shell& shell, const std::string& label, bool shown) {
  runtime::warn_if_failed(shown ? shell.show_webview(label) : shell.hide_webview(label), "shell",
                          (shown ? "showing the " : "hiding the ") + std::string(label) + " view");
}

int physical_extent(double logical, double scale) {
  const double s = (std::isfinite(scale) && scale > 0) ? std::clamp(scale, 0.25, 16.0) : 1.0;
  const double v = std::round(logical * s);
  if (!std::isfinite(v) || v < 0) return 0;
  return static_cast<int>(std::min(v, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

void layout_main_window(AppHandle& app) {
  auto& shell = app.shell();
  auto& flags = app.records().layout;
  if (!shell.has_window(labels::main)) return;
  auto size = logical_inner_size(shell, labels::main);
  if (!size) return;
  const double w = size->width;
  const double h = size->height;

  const bool panel_shown = flags.panel_open.load() && shell.has_webview(labels::panel);
  const bool offline = flags.offline_page.load();
  double panel_width = 0;
  double portal_height = std::max(h, 0.0);
  bool strip_due = false;
  if (panel_shown) {
    panel_width = std::min(w, panel_max_width);
  } else {
    strip_due = offline || flags.companion_bar.load() == CompanionBar::absent;
    if (strip_due) portal_height = std::max(h - strip_height, 0.0);
  }
  const double portal_width = w - panel_width;

  set_webview_bounds(shell, labels::portal, {0, 0, portal_width, portal_height});
  set_webview_bounds(shell, labels::status, {0, portal_height, w, strip_height});
  if (shell.has_webview(labels::status)) set_shown(shell, labels::status, !panel_shown && strip_due);

  if (shell.has_webview(labels::portal)) {
    const bool has_offline = shell.has_webview(labels::offline);
    if (has_offline && offline) {
      set_webview_bounds(shell, labels::offline, {0, 0, portal_width, portal_height});
      set_shown(shell, labels::offline, true);
      set_shown(shell, labels::portal, false);
    } else {
      set_shown(shell, labels::portal, !flags.portal_hidden.load());
      if (has_offline) set_shown(shell, labels::offline, false);
    }
  }

  if (offline) {
    splash::close(app);
  } else if (splash::exists(app)) {
    if (loading::is_up(app)) {
      if (auto s = shell.scale_factor(labels::main)) {
        splash::fit(app, {physical_extent(portal_width, *s), physical_extent(portal_height, *s)});
      }
    } else {
      splash::close(app);
    }
  }

  if (shell.has_webview(labels::panel)) {
    if (panel_shown) set_webview_bounds(shell, labels::panel, {portal_width, 0, panel_width, portal_height});
    set_shown(shell, labels::panel, panel_shown);
  }
}

}  // namespace tessaril::shell
