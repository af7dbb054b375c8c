#include "platform/linux/x11_work_windows.h"
#include "platform/linux/x11_own_display.h"

#include "platform/linux/proc_exe.h"
#include "runtime/text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace tessaril::platform::x11 {
namespace {

constexpr unsigned long all_desktops = 0xFFFFFFFFUL;
constexpr long source_pager = 2;  // a request on the user's behalf, as a pager or taskbar makes it
constexpr long state_remove = 0;  // _NET_WM_STATE_REMOVE
// How long a window manager is given to restore a minimised window it was
// asked to (the X connection's own limit, like a socket's).
constexpr std::chrono::milliseconds restore_limit{500};

class X11WorkWindows final : public WorkWindows {
 public:
  explicit X11WorkWindows(std::string display) : display_name_(std::move(display)) {}
  explicit X11WorkWindows(Display* connection) { take(connection); }
  ~X11WorkWindows() override {
    if (display_) release_display(display_);
  }

  std::vector<StackedWindow> stacking() override {
    std::lock_guard lock(mutex_);
    if (!ready()) return {};
    std::vector<StackedWindow> out;
    Property list;
    if (!get_property(display_, root_, a_.stacking, XA_WINDOW, 1 << 16, list) || list.format != 32) return out;
    const auto current = current_desktop();
    // The list runs bottom to top; the card wants the front-most first.
    for (unsigned long i = list.count; i-- > 0;) out.push_back(read(static_cast<Window>(list.longs()[i]), current));
    return out;
  }

  std::optional<std::string> process_program(std::uint32_t process_id) override {
    if (process_id == 0) return std::nullopt;
    auto name = linux_proc::exe_name_of(process_id);
    if (name.empty()) return std::nullopt;
    return name;
  }

  std::optional<WindowNow> window_now(std::uint64_t handle) override {
    std::lock_guard lock(mutex_);
    if (!ready() || !managed(static_cast<Window>(handle))) return std::nullopt;
    const auto w = static_cast<Window>(handle);
    return WindowNow{pid_of(w), title_of(w)};
  }

  bool is_minimised(std::uint64_t handle) override {
    std::lock_guard lock(mutex_);
    return ready() && minimised(static_cast<Window>(handle));
  }

  bool raise(std::uint64_t handle) override {
    std::lock_guard lock(mutex_);
    if (!ready()) return false;
    const auto w = static_cast<Window>(handle);
    const auto errors = errors_on(display_);
    if (minimised(w)) restore(w);
    if (supported(a_.restack)) {
      send_to_root(w, a_.restack, {source_pager, static_cast<long>(None), Above, 0, 0});
    } else {
      XRaiseWindow(display_, w);
    }
    XSync(display_, False);
    return errors_on(display_) == errors;
  }

  bool activate(std::uint64_t handle) override {
    std::lock_guard lock(mutex_);
    if (!ready()) return false;
    const auto w = static_cast<Window>(handle);
    const auto errors = errors_on(display_);
    if (supported(a_.active)) {
      // The window manager restores an iconic window it is asked to activate.
      send_to_root(w, a_.active, {source_pager, CurrentTime, 0, 0, 0});
    } else {
      XMapRaised(display_, w);
      XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    }
    XSync(display_, False);
    return errors_on(display_) == errors;
  }

 private:
  struct Atoms {
    Atom stacking, client_list, name, utf8, pid, wm_state, net_state, hidden, above, skip_taskbar, desktop,
        current_desktop, type, type_normal, type_dialog, type_desktop, restack, active, supported;
  };

  std::mutex mutex_;
  std::string display_name_;
  Display* display_ = nullptr;
  Window root_ = None;
  bool xres_ = false;
  Atoms a_{};

  bool ready() {
    if (display_) return true;
    Display* opened = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!opened) return false;
    take(opened);
    return true;
  }

  // The connection, its errors counted, and what is read of the server once.
  void take(Display* connection) {
    display_ = connection;
    adopt_display(display_);
    root_ = DefaultRootWindow(display_);
    int event_base = 0, error_base = 0;
    xres_ = XResQueryExtension(display_, &event_base, &error_base);
    auto atom = [&](const char* name) { return XInternAtom(display_, name, False); };
    a_ = Atoms{atom("_NET_CLIENT_LIST_STACKING"),
               atom("_NET_CLIENT_LIST"),
               atom("_NET_WM_NAME"),
               atom("UTF8_STRING"),
               atom("_NET_WM_PID"),
               atom("WM_STATE"),
               atom("_NET_WM_STATE"),
               atom("_NET_WM_STATE_HIDDEN"),
               atom("_NET_WM_STATE_ABOVE"),
               atom("_NET_WM_STATE_SKIP_TASKBAR"),
               atom("_NET_WM_DESKTOP"),
               atom("_NET_CURRENT_DESKTOP"),
               atom("_NET_WM_WINDOW_TYPE"),
               atom("_NET_WM_WINDOW_TYPE_NORMAL"),
               atom("_NET_WM_WINDOW_TYPE_DIALOG"),
               atom("_NET_WM_WINDOW_TYPE_DESKTOP"),
               atom("_NET_RESTACK_WINDOW"),
               atom("_NET_ACTIVE_WINDOW"),
               atom("_NET_SUPPORTED")};
  }

  // Brings a minimised window back without activating it: asked of the window
  // manager as a pager asks, which leaves the focus where it is. Only a window
  // manager that keeps it minimised gets the window mapped, which leaves the
  // iconic state too but may hand the window the focus.
  void restore(Window w) {
    if (supported(a_.net_state) && supported(a_.hidden)) {
      bool still = true;
      {
        // Told of the window manager's change of the window's state, not polled.
        const AddedEvents told(display_, w, PropertyChangeMask);
        send_to_root(w, a_.net_state, {state_remove, static_cast<long>(a_.hidden), 0, source_pager, 0});
        XSync(display_, False);
        const auto limit = std::chrono::steady_clock::now() + restore_limit;
        still = minimised(w);
        while (still && wait_for_event(limit)) {
          for (XEvent event; XPending(display_) > 0;) XNextEvent(display_, &event);
          still = minimised(w);
        }
      }
      if (!still) return;
    }
    XMapWindow(display_, w);
  }

  // Whether an event came on the connection before `limit`.
  bool wait_for_event(std::chrono::steady_clock::time_point limit) {
    while (XPending(display_) == 0)
      if (!wait_readable(ConnectionNumber(display_), limit)) return false;
    return true;
  }

  bool supported(Atom wanted) {
    Property list;
    if (!get_property(display_, root_, a_.supported, XA_ATOM, 1 << 12, list) || list.format != 32) return false;
    return std::find(list.longs(), list.longs() + list.count, wanted) != list.longs() + list.count;
  }

  void send_to_root(Window w, Atom message, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display_;
    event.xclient.window = w;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  std::optional<unsigned long> current_desktop() {
    Property current;
    if (get_property(display_, root_, a_.current_desktop, XA_CARDINAL, 1, current) && current.format == 32 &&
        current.count == 1)
      return current.longs()[0];
    return std::nullopt;
  }

  bool managed(Window w) {
    Property list;
    if (!get_property(display_, root_, a_.client_list, XA_WINDOW, 1 << 16, list) || list.format != 32) return false;
    return std::find(list.longs(), list.longs() + list.count, w) != list.longs() + list.count;
  }

  std::string title_of(Window w) {
    Property net;
    if (get_property(display_, w, a_.name, a_.utf8, 1 << 16, net) && net.format == 8 && net.count > 0)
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

  std::uint32_t pid_of(Window w) {
    if (xres_) {
      XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
      long count = 0;
      XResClientIdValue* values = nullptr;
      std::uint32_t pid = 0;
      if (XResQueryClientIds(display_, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count && pid == 0; ++i) {
          const pid_t p = XResGetClientPid(&values[i]);
          if (p > 0) pid = static_cast<std::uint32_t>(p);
        }
        XResClientIdsDestroy(count, values);
      }
      if (pid != 0) return pid;
    }
    Property claimed;
    if (get_property(display_, w, a_.pid, XA_CARDINAL, 1, claimed) && claimed.format == 32 && claimed.count == 1 &&
        claimed.longs()[0] <= 0xFFFFFFFFUL)
      return static_cast<std::uint32_t>(claimed.longs()[0]);
    return 0;
  }

  std::vector<Atom> atoms_of(Window w, Atom name) {
    Property list;
    std::vector<Atom> out;
    if (get_property(display_, w, name, XA_ATOM, 64, list) && list.format == 32)
      out.assign(list.longs(), list.longs() + list.count);
    return out;
  }

  bool minimised(Window w) {
    Property state;
    if (get_property(display_, w, a_.wm_state, a_.wm_state, 2, state) && state.format == 32 && state.count >= 1 &&
        state.longs()[0] == IconicState)
      return true;
    const auto states = atoms_of(w, a_.net_state);
    return std::find(states.begin(), states.end(), a_.hidden) != states.end();
  }

  StackedWindow read(Window w, std::optional<unsigned long> current) {
    StackedWindow s;
    s.handle = w;
    s.title = title_of(w);
    s.process_id = pid_of(w);
    const auto states = atoms_of(w, a_.net_state);
    auto has_state = [&](Atom a) { return std::find(states.begin(), states.end(), a) != states.end(); };
    s.minimised = has_state(a_.hidden) || minimised(w);
    s.above = has_state(a_.above);
    Property desktop;
    if (current && get_property(display_, w, a_.desktop, XA_CARDINAL, 1, desktop) && desktop.format == 32 &&
        desktop.count == 1)
      // Xlib hands 32-bit values over in longs, sign-extended: compare the 32 bits alone.
      s.other_workspace = (desktop.longs()[0] & all_desktops) != all_desktops &&
                          (desktop.longs()[0] & all_desktops) != (*current & all_desktops);
    Window owner = None;
    if (XGetTransientForHint(display_, w, &owner) && owner != None && owner != root_) s.owner = owner;
    const auto types = atoms_of(w, a_.type);
    // The first type the window names is its kind; none named is a normal window.
    if (!types.empty()) {
      const Atom kind = types.front();
      s.declared_normal = kind == a_.type_normal;
      s.desktop = kind == a_.type_desktop;
      s.tool = kind != a_.type_normal && kind != a_.type_dialog;
    }
    if (has_state(a_.skip_taskbar)) s.tool = true;
    if (XWMHints* hints = XGetWMHints(display_, w)) {
      s.passive = (hints->flags & InputHint) && !hints->input;
      XFree(hints);
    }
    return s;
  }
};

}  // namespace

std::unique_ptr<WorkWindows> make_x11_work_windows(std::string display) {
  return std::make_unique<X11WorkWindows>(std::move(display));
}

std::unique_ptr<WorkWindows> make_x11_work_windows(Display* connection) {
  return std::make_unique<X11WorkWindows>(connection);
}

}  // namespace tessaril::platform::x11
