#pragma once
// A window's place as the X server has it, read over a connection of its own.
#include "platform/shell.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, without its macros

namespace tessaril::test {

struct XGeometry {
  int outer_x = 0, outer_y = 0;  // the frame's top-left corner
  int width = 0, height = 0;     // the client window's size
};

// The first viewable window of this process titled `title`: its size, and its place less the
// frame extents its window manager reports (none without a window manager).
std::optional<XGeometry> x11_window_geometry(const std::string& title);

// The actions its window manager allows on the first viewable window of this process titled
// `title` (_NET_WM_ALLOWED_ACTIONS, e.g. "_NET_WM_ACTION_RESIZE"); empty when it has none.
std::vector<std::string> x11_allowed_actions(const std::string& title);

// One pixel of the screen as it is shown (what a compositor made of it), r g b;
// -1s when it cannot be read.
std::array<int, 3> x11_screen_pixel(_XDisplay* display, int x, int y);

// The client area of `window` in screen pixels (its size, and its place on the root).
platform::PhysicalRect x11_client_area(_XDisplay* display, unsigned long window);

// Asks the window manager to make `window` the active one, as a pager or taskbar does.
void x11_activate(_XDisplay* display, unsigned long window);

}  // namespace tessaril::test
