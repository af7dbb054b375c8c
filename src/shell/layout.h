#pragma once
// The one layout rule of the main window: where the portal, the status strip,
// the recorder panel, the offline page and the native loading window go, from
// the window's size and the PortalLayout flags. Nothing else positions a child
// web view of the main window.
#include "platform/shell.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaril::shell {

class AppHandle;

inline constexpr double strip_height = 40;       // the status strip, logical pixels
inline constexpr double panel_max_width = 380;   // the recorder panel, logical pixels

// The window's inner size in logical pixels; none when a query fails or the
// size is 1 or less either way (a minimized window may report 0 × 0).
std::optional<platform::LogicalSize> logical_inner_size(const platform::Shell& shell, const std::string& window);

// Places the web view of the main window labelled `label` (a negative size is
// taken as 0); nothing happens when there is none. Failures are dropped.
// WebKit draws at its window's scale factor by itself, so unlike the bounds
// the scale needs no telling.
void set_webview_bounds(platform::Shell& shell, const std::string& label, const platform::LogicalRect& bounds);

// A logical length of the native loading window in physical pixels: the scale
// counts as 1 unless it is positive and finite, and is kept within 0.25 to 16;
// the product is rounded, a negative or non-finite one is 0, and it is at
// most 2,147,483,647.
int physical_extent(double logical, double scale);

// Applies the layout rule; does nothing when the main window does not exist or
// its size cannot be read. Never fails. The main thread or the blocking pool
// (it waits for the main thread's answers), never a runtime worker.
void layout_main_window(AppHandle& app);

}  // namespace tessaril::shell
