#pragma once
// The main window: the portal web view over the status strip, built once,
// shown and focused through one operation, hidden (not closed) when the user
// closes it.
#include "platform/shell.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::shell {

class AppHandle;

inline constexpr const char* close_notice_title = "Tessaril is still running";
inline constexpr const char* close_notice_body =
    "It stays in the tray to catch your calls. Quit from there when you want it gone.";

// Builds the main window with the portal showing `address` and the status
// strip, hidden when `visible` is false. Called only when it does not exist.
platform::Result<> build_main_window(AppHandle& app, const std::string& address, bool visible);

// The portal origin of the settings, or the built-in one before the
// application state is there.
std::string portal_base(const AppHandle& app);

// An address of the portal's own origin for `path`: a path, or a full address
// on the base's origin. None for a blank or missing path, and for anything that
// resolves elsewhere: another origin, a "//host/..." reference, "javascript:".
// The origin that decides is the web engine's own reading of the address it
// will load (`shell.origin_of`); an address with a user-name part, a
// backslash, a control character or white space before its path is refused
// outright, as are control characters and backslashes in its path
// (`url::is_refused_address`).
std::optional<std::string> resolve_portal_url(const platform::Shell& shell, std::string_view base,
                                              const std::optional<std::string>& path);

// Shows the portal: builds the main window when there is none (at the
// resolved address, else at the dashboard), else takes the portal to the
// resolved address (when there is one) and shows, restores and focuses the
// window. Failures are logged.
void open_portal(AppHandle& app, const std::optional<std::string>& path);

// Takes the portal to `address` (when it resolves on the portal's origin)
// without showing, unminimizing or focusing the window; builds the window
// there when there is none.
void open_portal_unfocused(AppHandle& app, const std::string& address);

// Notes what the portal shows: a foreign page (neither the portal's nor the
// public website's), or one of its own, then remembered as the last one.
// Addresses other than http and https change nothing.
void note_portal_address(AppHandle& app, const std::string& address, const std::string& portal_host);

// Whether the user is looking at the main window: it exists, is not
// minimized, is visible and has the focus.
bool main_window_in_front(AppHandle& app);

// The address the portal web view shows while the main window is in front;
// none otherwise. The main thread or the blocking pool (it waits for the main
// thread's answers), never a runtime worker.
std::optional<std::string> portal_page_in_front(AppHandle& app);

// The main window's event handler (on the main thread).
platform::EventAnswer on_main_window_event(AppHandle& app, platform::WindowEvent event);

}  // namespace tessaril::shell
