#pragma once
// The scripts that tell the portal it runs inside the desktop program, the
// guard that keeps native code's snippets to the portal's own host, the
// portal web view's page-load hook and the status-strip timer it starts: the
// status strip gives way to the portal's own companion bar, and decides that
// the portal has none when the page has not said so within 6 s of a load.
#include "platform/shell.h"

#include <chrono>
#include <string>
#include <string_view>

namespace tessaril::shell {

class AppHandle;

inline constexpr std::chrono::seconds strip_wait{6};

// At the start of every top-level document of the portal web view, on the
// portal host only. The bridge script defines `__TESSARIL_DESKTOP__`, keeps
// the record pages (/live and below) out of the portal (they open the
// recorder panel instead) and wraps the page history to keep them out; it has
// the placeholders "__HOST__" (the portal host) and "__VERSION__". The theme
// script reports the page's theme with `set_theme` (dark at once, light after
// 200 ms without a switch back); it has the placeholder "__HOST__".
std::string desktop_bridge_script();
std::string theme_script();

// Added to a local page built while the portal is dark, so it paints dark first.
inline constexpr const char* dark_theme_line = "window.__TESSARIL_THEME__ = \"dark\";";

// The host of the configured portal origin (of the current settings), or the
// built-in portal host when there is no state yet or the origin has no host.
std::string portal_host(AppHandle& app);

// `script` run only while the page is on `host`:
// "(() => { if (location.hostname !== {host as JSON}) return; {script} })()".
std::string portal_guard_script(std::string_view host, std::string_view script);

// The portal's top-level document started or finished loading; a finished
// load starts the strip timer.
void on_page_load(AppHandle& app, platform::LoadStage stage);

// Reads the navigation generation now and starts the strip task: 6 s later,
// when no newer navigation or report came and the companion bar is still
// unknown, the portal has no bar and the status strip comes in.
void strip_timer(AppHandle& app);

// The portal's report of its own companion bar: a pending strip timer stands
// down, and the window is laid out again.
void companion_bar_reported(AppHandle& app, bool standing);

}  // namespace tessaril::shell
