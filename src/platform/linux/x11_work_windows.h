#pragma once
// The work windows from the X server under an EWMH window manager: the
// stacking list (_NET_CLIENT_LIST_STACKING, read front-most first), minimised
// (_NET_WM_STATE_HIDDEN or an iconic WM_STATE), other workspaces
// (_NET_WM_DESKTOP against _NET_CURRENT_DESKTOP), the window's kind
// (_NET_WM_WINDOW_TYPE, _NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_ABOVE) and
// its input hint (WM_HINTS), its owner (WM_TRANSIENT_FOR), its title
// (_NET_WM_NAME, else WM_NAME), its process (the X-Resource extension, else
// _NET_WM_PID) and the program from /proc/<pid>/exe. A window is raised
// without activation by _NET_RESTACK_WINDOW (XRaiseWindow where the window
// manager has none) and activated by _NET_ACTIVE_WINDOW, both as a pager
// would ask (source 2). Keeps one display connection of its own, opened on
// first use.
#include "platform/work_windows.h"

#include <memory>
#include <string>

// Xlib's connection, named without its header's macros (Status, None, ...).
typedef struct _XDisplay Display;

namespace tessaril::platform::x11 {

// `display`: the X display to use ("" for $DISPLAY).
std::unique_ptr<WorkWindows> make_x11_work_windows(std::string display = "");
// Works through `connection`, an open one it takes over and closes at its end.
// Whoever handed it over may still use it on the same thread between calls
// (a test reads back what the connection selects on a window).
std::unique_ptr<WorkWindows> make_x11_work_windows(Display* connection);

}  // namespace tessaril::platform::x11
