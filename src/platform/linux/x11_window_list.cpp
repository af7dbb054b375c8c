#include "platform/linux/x11_window_list.h"
#include "platform/linux/x11_own_display.h"

#include "platform/linux/proc_exe.h"
#include "runtime/text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace tessaril::platform::x11 {
namespace {

class X11WindowList final : public WindowList {
 public:
  explicit X11WindowList(std::string display) : display_name_(std::move(display)) {}
  ~X11WindowList() override {
    if (display_) release_display(display_);
  }

  std::vector<TopWindow> windows() override {
    std::lock_guard lock(mutex_);
    if (!display_ && !open()) return {};
    Display* d = display_;
    std::vector<TopWindow> out;
    Property list;
    if (!get_property(d, DefaultRootWindow(d), client_list_, XA_WINDOW, 1 << 16, list) || list.format != 32)
      return out;
    const auto* ids = reinterpret_cast<const unsigned long*>(list.data);
    std::map<std::int64_t, std::string> programs;  // each process looked up once a reading
    for (unsigned long i = 0; i < list.count; ++i) {
      auto w = read_window(static_cast<Window>(ids[i]));
      if (w.pid) {
        auto [it, fresh] = programs.try_emplace(*w.pid);
        if (fresh) it->second = linux_proc::exe_name_of(*w.pid);
        w.exe = it->second;
      }
      out.push_back(std::move(w));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::string display_name_;
  Display* display_ = nullptr;
  bool xres_ = false;
  Atom client_list_ = None, wm_name_ = None, utf8_ = None, wm_pid_ = None, wm_state_ = None, net_state_ = None,
       hidden_ = None;

  bool open() {
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display_) return false;
    adopt_display(display_);
    int event_base = 0, error_base = 0;
    xres_ = XResQueryExtension(display_, &event_base, &error_base);
    client_list_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
    wm_state_ = XInternAtom(display_, "WM_STATE", False);
    net_state_ = XInternAtom(display_, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    return true;
  }

  std::string title_of(Window w) {
    Property net;
    if (get_property(display_, w, wm_name_, utf8_, 1 << 16, net) && net.format == 8 && net.count > 0)
      return text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(net.data), net.count));
    XTextProperty legacy{};
    std::string title;
    if (XGetWMName(display_, w, &legacy) && legacy.value && legacy.format == 8) {
      std::string_view bytes(reinterpret_cast<const char*>(legacy.value), legacy.nitems);
      title = legacy.encoding == XA_STRING ? latin1_to_utf8(bytes) : text::utf8_lossy(bytes);
    }
    if (legacy.value) XFree(legacy.value);
    return title;
  }

  std::optional<std::int64_t> pid_of(Window w) {
    if (xres_) {
      XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
      long count = 0;
      XResClientIdValue* values = nullptr;
      std::optional<std::int64_t> pid;
      if (XResQueryClientIds(display_, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count && !pid; ++i) {
          pid_t p = XResGetClientPid(&values[i]);
          if (p > 0) pid = p;
        }
        XResClientIdsDestroy(count, values);
      }
      if (pid) return pid;
    }
    Property claimed;
    if (get_property(display_, w, wm_pid_, XA_CARDINAL, 1, claimed) && claimed.format == 32 && claimed.count == 1) {
      auto p = static_cast<std::int64_t>(*reinterpret_cast<const unsigned long*>(claimed.data));
      if (p > 0) return p;
    }
    return std::nullopt;
  }

  bool minimised(Window w) {
    Property state;
    if (get_property(display_, w, wm_state_, wm_state_, 2, state) && state.format == 32 && state.count >= 1 &&
        *reinterpret_cast<const unsigned long*>(state.data) == IconicState)
      return true;
    Property net;
    if (get_property(display_, w, net_state_, XA_ATOM, 64, net) && net.format == 32) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(net.data);
      for (unsigned long i = 0; i < net.count; ++i)
        if (atoms[i] == hidden_) return true;
    }
    return false;
  }

  TopWindow read_window(Window w) {
    TopWindow t;
    t.id = w;
    t.title = title_of(w);
    t.pid = pid_of(w);
    t.minimised = minimised(w);
    return t;
  }
};

}  // namespace

std::unique_ptr<WindowList> make_x11_window_list(std::string display) {
  return std::make_unique<X11WindowList>(std::move(display));
}

}  // namespace tessaril::platform::x11
