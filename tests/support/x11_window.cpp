#include "support/x11_window.h"

#include "platform/linux/x11_own_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace tessaril::test {

namespace {

// The window's _NET_WM_PID, 0 when it has none.
unsigned long pid_of(Display* display, Window window) {
  const auto pid = platform::x11::longs(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 1);
  return pid.size() == 1 ? pid[0] : 0;
}

std::optional<Window> find_client(Display* display, Window under, const std::string& title) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      XWindowAttributes attributes;
      // Only this process's: tests that run beside it may show windows of the same title.
      if (title == name && pid_of(display, children[i]) == static_cast<unsigned long>(::getpid()) &&
          XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
        found = children[i];
      XFree(name);
    }
    if (!found) found = find_client(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<XGeometry> x11_window_geometry(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  std::optional<XGeometry> out;
  const Window root = DefaultRootWindow(display);
  if (auto client = find_client(display, root, title)) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, *client, &attributes)) {
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(display, *client, root, 0, 0, &x, &y, &child);
      long left = 0, top = 0;
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
      if (XGetWindowProperty(display, *client, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        left = values[0];
        top = values[2];
      }
      if (data) XFree(data);
      out = XGeometry{x - static_cast<int>(left), y - static_cast<int>(top), attributes.width, attributes.height};
    }
  }
  XCloseDisplay(display);
  return out;
}

std::vector<std::string> x11_allowed_actions(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  std::vector<std::string> out;
  if (auto client = find_client(display, DefaultRootWindow(display), title)) {
    const auto actions = platform::x11::longs(display, *client, XInternAtom(display, "_NET_WM_ALLOWED_ACTIONS", False),
                                              XA_ATOM, 64);
    for (const unsigned long atom : actions) {
      if (char* name = XGetAtomName(display, atom)) {
        out.emplace_back(name);
        XFree(name);
      }
    }
  }
  XCloseDisplay(display);
  return out;
}

platform::PhysicalRect x11_client_area(Display* display, unsigned long window) {
  Window root = None, child = None;
  int gx = 0, gy = 0, x = 0, y = 0;
  unsigned w = 0, h = 0, b = 0, d = 0;
  XGetGeometry(display, window, &root, &gx, &gy, &w, &h, &b, &d);
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  return {x, y, static_cast<int>(w), static_cast<int>(h)};
}

void x11_activate(Display* display, unsigned long window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // asked on the user's behalf, as a pager or taskbar asks
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(display, False);
}

std::array<int, 3> x11_screen_pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return {-1, -1, -1};
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

}  // namespace tessaril::test
