#pragma once
// Screen grabs from the X server: the root window's contents by MIT-SHM
// (XShmGetImage), or by a plain XGetImage when the server refuses shared
// memory (a remote display); the active window from _NET_ACTIVE_WINDOW and
// the pointer from XQueryPointer. Keeps one display connection of its own,
// opened on first use; a 32-bit ZPixmap on a little-endian server is already
// blue, green, red, x. Grabs in bands go over a second connection (xcb, so
// the bands are asked at once) into shared segments lent to the pictures.
// Looks at a window's own contents go over a third, with segments of its own
// and a lock of its own: a look that waits for its window to draw holds up no
// grab of the screen.
#include "platform/screen_grab.h"

#include <memory>
#include <string>

namespace tessaril::platform::x11 {

struct GrabberOptions {
  std::string display;      // "" for $DISPLAY
  bool shared_memory = true;  // false: always the plain image request
  // true: every redirection of a window is refused, as an X server may refuse
  // one (out of memory, a pixmap larger than it makes); for the tests, which
  // cannot make a real server refuse without bringing it down.
  bool redirection_refused = false;
};

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(GrabberOptions options = {});

}  // namespace tessaril::platform::x11
