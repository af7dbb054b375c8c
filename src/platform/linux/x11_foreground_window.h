#pragma once
// The active window from the X server: _NET_ACTIVE_WINDOW, its title from
// _NET_WM_NAME (UTF-8) or else WM_NAME, minimised when _NET_WM_STATE holds
// _NET_WM_STATE_HIDDEN, its program from _NET_WM_PID and /proc/<pid>/exe, and
// its frame from XGetGeometry and XTranslateCoordinates widened by
// _NET_FRAME_EXTENTS. Keeps one display connection of its own, opened on
// first use.
#include "platform/foreground_window.h"

#include <memory>
#include <string>

namespace tessaril::platform::x11 {

// `display`: the X display to read ("" for $DISPLAY).
std::unique_ptr<ForegroundWindows> make_x11_foreground_windows(std::string display = "");

}  // namespace tessaril::platform::x11
