#include "platform/linux/x11_global_shortcuts.h"

#include "platform/linux/main_thread.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <array>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <source_location>

namespace tessaril::platform::x11 {
namespace {

constexpr std::string_view prefix = "Ctrl+Alt+Shift+";
constexpr unsigned combo_modifiers = ControlMask | Mod1Mask | ShiftMask;

struct Combo {
  KeyCode code = 0;
};

// The modifier Num Lock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return Mod2Mask;
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask |= 1u << modifier;
  XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(Shell& shell, ShortcutHandler handler, GdkDisplay* display)
      : shell_(shell), handler_(std::move(handler)), gdk_display_(display),
        display_(gdk_x11_display_get_xdisplay(display)), root_(DefaultRootWindow(display_)),
        root_window_(gdk_x11_window_foreign_new_for_display(display, root_)) {
    num_lock_ = num_lock_mask(display_);
    // Held keys repeat as presses only, never as release-and-press pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    gdk_window_add_filter(root_window_, &X11GlobalShortcuts::filter, this);
  }

  ~X11GlobalShortcuts() override {
    gtk::require_main_thread();  // as the facility was made there
    gdk_window_remove_filter(root_window_, &X11GlobalShortcuts::filter, this);
    std::map<std::string, Combo> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    gdk_x11_display_error_trap_push(gdk_display_);
    for (const auto& [text, combo] : held) ungrab(combo);
    XSync(display_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
    g_object_unref(root_window_);
  }

  bool is_registered(const std::string& shortcut) const override {
    std::lock_guard lock(mutex_);
    return held_.count(shortcut) != 0;
  }

  runtime::Result<> register_shortcut(const std::string& shortcut,
                                      CallerPlace caller = CallerPlace::current()) override {
    return on_main(caller, [this, shortcut]() -> runtime::Result<> {
      if (is_registered(shortcut)) return {};
      auto combo = parse(shortcut);
      if (!combo) return tl::unexpected("not a shortcut of the form Ctrl+Alt+Shift+<letter>: " + shortcut);
      gdk_x11_display_error_trap_push(gdk_display_);
      for (unsigned extra : extra_modifiers())
        XGrabKey(display_, combo->code, combo_modifiers | extra, root_, False, GrabModeAsync, GrabModeAsync);
      XSync(display_, False);
      const int error = gdk_x11_display_error_trap_pop(gdk_display_);
      if (error != 0) {
        // What was granted before the refusal is given back.
        gdk_x11_display_error_trap_push(gdk_display_);
        ungrab(*combo);
        XSync(display_, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_);
        if (error == BadAccess) return tl::unexpected("already registered by another program: " + shortcut);
        return tl::unexpected("the X server refused the key grab for " + shortcut + " (error " +
                              std::to_string(error) + ")");
      }
      std::lock_guard lock(mutex_);
      held_[shortcut] = *combo;
      return {};
    });
  }

  runtime::Result<> unregister(const std::string& shortcut, CallerPlace caller = CallerPlace::current()) override {
    return on_main(caller, [this, shortcut]() -> runtime::Result<> {
      std::optional<Combo> combo;
      {
        std::lock_guard lock(mutex_);
        auto it = held_.find(shortcut);
        if (it == held_.end()) return {};
        combo = it->second;
        held_.erase(it);
      }
      down_.erase(combo->code);
      gdk_x11_display_error_trap_push(gdk_display_);
      ungrab(*combo);
      XSync(display_, False);
      const int error = gdk_x11_display_error_trap_pop(gdk_display_);
      if (error != 0)
        return tl::unexpected("the X server refused to let go of " + shortcut + " (error " + std::to_string(error) +
                              ")");
      return {};
    });
  }

 private:
  std::array<unsigned, 4> extra_modifiers() const { return {0u, LockMask, num_lock_, LockMask | num_lock_}; }

  std::optional<Combo> parse(const std::string& text) const {
    if (text.size() != prefix.size() + 1 || !text.starts_with(prefix)) return std::nullopt;
    const char letter = text.back();
    if (!std::isalpha(static_cast<unsigned char>(letter))) return std::nullopt;
    const char name[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(letter))), '\0'};
    const KeySym sym = XStringToKeysym(name);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0) return std::nullopt;
    return Combo{code};
  }

  void ungrab(const Combo& combo) {
    for (unsigned extra : extra_modifiers()) XUngrabKey(display_, combo.code, combo_modifiers | extra, root_);
  }

  // Runs `fn` on the main thread and waits for it (up to 10 s); a runtime
  // worker must never wait there, so the check names the operation and
  // `caller`, the place of the code that called it and so waited.
  template <typename Fn>
  runtime::Result<> on_main(const CallerPlace& caller, Fn fn,
                            const std::source_location& operation = std::source_location::current()) {
    if (shell_.on_main_thread()) return fn();
    gtk::require_may_wait_for_main(operation, caller);
    auto done = std::make_shared<std::promise<runtime::Result<>>>();
    auto answer = done->get_future();
    shell_.post([done, fn]() mutable { done->set_value(fn()); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return tl::unexpected(std::string("the window system's event loop did not answer"));
    return answer.get();
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const KeyCode code = static_cast<KeyCode>(event->xkey.keycode);
    std::optional<std::string> shortcut;
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& [text, combo] : self->held_)
        if (combo.code == code) shortcut = text;
    }
    if (!shortcut) return GDK_FILTER_CONTINUE;
    if (event->type == KeyRelease) {
      // The letter's release ends the press whatever modifiers are still down
      // (they may have been let go first).
      if (self->down_.erase(code) == 0) return GDK_FILTER_CONTINUE;
      if (self->handler_) self->handler_(*shortcut, ShortcutEvent::released);
      return GDK_FILTER_REMOVE;
    }
    const unsigned state = event->xkey.state & ~(LockMask | self->num_lock_);
    if ((state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask)) != combo_modifiers) return GDK_FILTER_CONTINUE;
    if (!self->down_.insert(code).second) return GDK_FILTER_REMOVE;  // the key repeats while held
    if (self->handler_) self->handler_(*shortcut, ShortcutEvent::pressed);
    return GDK_FILTER_REMOVE;
  }

  Shell& shell_;
  ShortcutHandler handler_;
  GdkDisplay* gdk_display_;
  Display* display_;
  Window root_;
  GdkWindow* root_window_;
  unsigned num_lock_ = Mod2Mask;
  mutable std::mutex mutex_;
  std::map<std::string, Combo> held_;  // guarded by mutex_
  std::set<KeyCode> down_;             // main thread only
};

}  // namespace

runtime::Result<std::unique_ptr<GlobalShortcuts>> make_x11_global_shortcuts(Shell& shell,
                                                                            ShortcutHandler handler) {
  gtk::require_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return tl::unexpected(std::string("no X display"));
  if (!GDK_IS_X11_DISPLAY(display)) return tl::unexpected(std::string("the display is not an X display"));
  return std::unique_ptr<GlobalShortcuts>(new X11GlobalShortcuts(shell, std::move(handler), display));
}

}  // namespace tessaril::platform::x11
