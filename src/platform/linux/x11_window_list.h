#pragma once
// The managed top-level windows from the X server: the window manager's
// _NET_CLIENT_LIST (minimised windows included), the title from _NET_WM_NAME
// (UTF-8) or else WM_NAME, the owning process from the X-Resource extension
// (the server's own view of its client) or else the _NET_WM_PID the client
// claims, and the program from /proc/<pid>/exe. Keeps one display connection
// of its own, opened on first use.
#include "platform/window_list.h"

#include <memory>
#include <string>

namespace tessaril::platform::x11 {

// `display`: the X display to read ("" for $DISPLAY).
std::unique_ptr<WindowList> make_x11_window_list(std::string display = "");

}  // namespace tessaril::platform::x11
