#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_own_display.h"

#include "platform/linux/proc_exe.h"
#include "runtime/text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tessaril::platform::x11 {
namespace {

class X11ForegroundWindows final : public ForegroundWindows {
 public:
  explicit X11ForegroundWindows(std::string display) : display_name_(std::move(display)) {}
  ~X11ForegroundWindows() override {
    if (display_) release_display(display_);
  }

  std::optional<ForegroundWindow> foreground() override {
    std::lock_guard lock(mutex_);
    const Window w = active();
    if (w == None) return std::nullopt;
    Display* d = display_;
    ForegroundWindow out;
    out.id = w;
    out.title = title_of(w);
    for (const unsigned long state : longs(d, w, net_wm_state_, XA_ATOM, 64))
      if (state == hidden_) out.minimised = true;
    if (const auto pid = longs(d, w, wm_pid_, XA_CARDINAL, 1); pid.size() == 1 && pid[0] != 0)
      out.program = linux_proc::exe_name_of(static_cast<std::int64_t>(pid[0]));
    Window root = None, child = None;
    int gx = 0, gy = 0, x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &root, &gx, &gy, &width, &height, &border, &depth)) return std::nullopt;
    if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
    // left, right, top, bottom: what the window manager draws around the client.
    long left = 0, right = 0, top = 0, bottom = 0;
    if (const auto extents = longs(d, w, frame_extents_, XA_CARDINAL, 4); extents.size() == 4) {
      left = static_cast<long>(extents[0]);
      right = static_cast<long>(extents[1]);
      top = static_cast<long>(extents[2]);
      bottom = static_cast<long>(extents[3]);
    }
    out.frame = PhysicalRect{static_cast<int>(x - left), static_cast<int>(y - top),
                             static_cast<int>(width + left + right), static_cast<int>(height + top + bottom)};
    return out;  // every read above waited for its answer: nothing is left to wait for
  }

  std::optional<std::uint64_t> foreground_id() override {
    std::lock_guard lock(mutex_);
    const Window w = active();
    if (w == None) return std::nullopt;
    return std::uint64_t{w};
  }

 private:
  std::mutex mutex_;
  std::string display_name_;
  Display* display_ = nullptr;
  Atom active_ = None, net_wm_name_ = None, utf8_ = None, net_wm_state_ = None, hidden_ = None, wm_pid_ = None,
       frame_extents_ = None;

  bool open() {
    if (display_) return true;
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display_) return false;
    adopt_display(display_);
    active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    net_wm_state_ = XInternAtom(display_, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
    frame_extents_ = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    return true;
  }

  Window active() {
    if (!open()) return None;
    const auto items = longs(display_, DefaultRootWindow(display_), active_, XA_WINDOW, 1);
    return items.size() == 1 ? static_cast<Window>(items[0]) : None;
  }

  std::string title_of(Window w) {
    {
      Property p;
      if (get_property(display_, w, net_wm_name_, utf8_, 4096, p) && p.format == 8 && p.count > 0)
        return text::utf8_lossy({reinterpret_cast<const char*>(p.data), p.count});
    }
    Property p;
    if (get_property(display_, w, XA_WM_NAME, AnyPropertyType, 4096, p) && p.format == 8 && p.count > 0)
      return text::utf8_lossy({reinterpret_cast<const char*>(p.data), p.count});
    return {};
  }
};

}  // namespace

std::unique_ptr<ForegroundWindows> make_x11_foreground_windows(std::string display) {
  return std::make_unique<X11ForegroundWindows>(std::move(display));
}

}  // namespace tessaril::platform::x11
