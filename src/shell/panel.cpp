#include "shell/panel.h"

#include "platform/shell.h"
#include "runtime/log.h"
#include "runtime/result.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/layout.h"
#include "shell/main_window.h"
#include "shell/portal_scripts.h"
#include "shell/window_placement.h"

#include <algorithm>

namespace tessaril::shell {

namespace {

constexpr platform::Rgba panel_white{255, 255, 255, 255};
constexpr platform::Rgba dark_ground{13, 17, 15, 255};  // the dark page ground, so nothing flashes light first
constexpr const char* dark_line = "window.__TESSARIL_THEME__ = \"dark\";";

platform::WebViewOptions panel_options(AppHandle& app, bool dark) {
  const auto size = logical_inner_size(app.shell(), labels::main).value_or(default_window_size);
  platform::WebViewOptions o;
  o.label = labels::panel;
  o.url = local_page_url("panel.html");
  o.background = dark ? dark_ground : panel_white;
  o.bounds = {std::max(size.width - panel_max_width, 0.0), 0, std::min(size.width, panel_max_width),
              std::max(size.height, 0.0)};
  if (dark) o.scripts.push_back({dark_line, platform::ScriptFrames::top_frame, {}});
  return o;
}

}  // namespace

void set_panel(AppHandle& app, bool open, const std::atomic<bool>& portal_dark) {
  auto& shell = app.shell();
  auto& flags = app.records().layout;
  const bool was_open = flags.panel_open.exchange(open);
  if (open) {
    open_portal(app, std::nullopt);
    if (!shell.has_webview(labels::panel) && shell.has_window(labels::main)) {
      if (auto added = shell.add_webview(labels::main, panel_options(app, portal_dark.load())); !added) {
        log::get("shell")->error("the recorder panel could not open: {}", added.error());
        flags.panel_open.store(false);
      }
    }
  } else if (was_open) {
    // The strip may have to come back: it stays away until the portal says
    // whether its own bar stands.
    app.records().navigation.generation.fetch_add(1);
    flags.companion_bar.store(CompanionBar::unknown);
    // The portal may answer with its own bar; if it stays silent, the strip
    // timer brings the status strip back.
    if (shell.has_webview(labels::portal)) {
      if (auto asked = shell.evaluate_script(
              labels::portal, portal_guard_script(portal_host(app), "window.dispatchEvent(new Event('tessaril-desktop-ask-bar'))"));
          !asked)
        log::get("shell")->debug("the portal was not asked for its bar: {}", asked.error());
    }
    strip_timer(app);
  }
  layout_main_window(app);
  // Asked for, the panel is where the user types next; closed, its keys go
  // back to the portal.
  if (flags.panel_open.load() && shell.has_webview(labels::panel))
    runtime::warn_if_failed(shell.focus_webview(labels::panel), "shell", "giving the panel the keyboard");
  runtime::warn_if_failed(shell.emit_all("panel-changed", flags.panel_open.load() ? "true" : "false"), "shell",
                          "telling the pages of the panel");
}

bool panel_open(AppHandle& app) { return app.records().layout.panel_open.load(); }

}  // namespace tessaril::shell
