#pragma once
// System-wide keyboard shortcuts: combinations that reach this program
// whichever window has the focus. A shortcut is named by its text
// ("Ctrl+Alt+Shift+R": Control, Alt and Shift with one letter).
//
// Threads: `is_registered` from any thread. Registering and letting go are
// carried out on the main thread and wait for it (at once when called there):
// the main thread or the blocking pool call them, never a runtime worker (the
// strict thread check ends the program there, naming the place of the code
// that waited, the operation's `CallerPlace`). The press handler runs on the
// main thread.
#include "platform/shell.h"
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <functional>
#include <string>

namespace tessaril::platform {

using runtime::Result;

enum class ShortcutEvent { pressed, released };

// Called for every press and release of a registered shortcut; a key held
// down gives one press (the keyboard's repeats are not presses).
using ShortcutHandler = std::function<void(const std::string& shortcut, ShortcutEvent event)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Whether this program holds `shortcut` through this facility.
  virtual bool is_registered(const std::string& shortcut) const = 0;
  // Takes `shortcut` for this program. When another program holds the
  // combination the error says "already registered"; other errors are the
  // system's text.
  [[nodiscard]] virtual Result<> register_shortcut(const std::string& shortcut,
                                                   CallerPlace caller = CallerPlace::current()) = 0;
  // Lets go of `shortcut`; letting go of one not held is no error.
  [[nodiscard]] virtual Result<> unregister(const std::string& shortcut,
                                            CallerPlace caller = CallerPlace::current()) = 0;
};

}  // namespace tessaril::platform
