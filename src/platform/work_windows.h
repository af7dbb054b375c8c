#pragma once
// The user's own top-level windows as the window manager stacks them, for the
// "Back to your work" card: what each one is (its kind, its owner, whether it
// is minimised or on another workspace), which process owns it, and the two
// ways a window is brought back: raised without taking the keyboard, or
// restored and activated.
//
// Threads: every operation blocks briefly on the display; call it from the
// blocking pool or a command's own worker, never from the main thread. Any
// number of threads may call; calls are serialised.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::platform {

// One window listed for the card: enough to recognise it again later, since
// handles and process ids are reused.
struct WorkWindow {
  std::string program;  // the file name of the owning process's program; empty when unknown
  std::string title;    // as the window gave it when it was listed (not trimmed)
  std::uint64_t handle = 0;
  std::uint32_t process_id = 0;
  bool operator==(const WorkWindow&) const = default;
};

// One managed top-level window, with what decides whether it is a work window.
struct StackedWindow {
  std::uint64_t handle = 0;
  std::string title;              // UTF-8, bad bytes replaced; empty when it has none
  std::uint32_t process_id = 0;   // 0 when the window names no process
  bool minimised = false;         // hidden by the window manager (iconified)
  bool other_workspace = false;   // on a workspace that is not the current one (never when on all of them)
  bool passive = false;           // asks never to be given the keyboard (its input hint is off)
  bool tool = false;              // not an application window: a desktop, dock, menu, utility, splash,
                                  // notification or other non-normal kind, or one kept out of the taskbar
  bool desktop = false;           // the desktop itself (also counted as `tool`)
  bool above = false;             // kept above the other windows
  std::uint64_t owner = 0;        // the window it is transient for; 0 for none
  bool declared_normal = false;   // states the normal kind itself, so an owned one stands alone
  bool operator==(const StackedWindow&) const = default;
};

// A listed window as it is now.
struct WindowNow {
  std::uint32_t process_id = 0;  // 0 when the window names no process
  std::string title;             // empty when it has none
  bool operator==(const WindowNow&) const = default;
};

class WorkWindows {
 public:
  virtual ~WorkWindows() = default;
  // Every managed top-level window, the front-most first; empty without a
  // display or a window manager.
  virtual std::vector<StackedWindow> stacking() = 0;
  // The program file name of a process; none when it cannot be read.
  virtual std::optional<std::string> process_program(std::uint32_t process_id) = 0;
  // The window, when it is still one the window manager shows (minimised
  // counts as shown); none when it was closed or withdrawn.
  virtual std::optional<WindowNow> window_now(std::uint64_t handle) = 0;
  virtual bool is_minimised(std::uint64_t handle) = 0;
  // Restores the window when minimised without activating it, and raises it
  // to the top of the stack without giving it the keyboard; whether that was
  // asked of the window manager.
  virtual bool raise(std::uint64_t handle) = 0;
  // Restores the window when minimised and makes it the active window;
  // whether that was asked of the window manager.
  virtual bool activate(std::uint64_t handle) = 0;
};

}  // namespace tessaril::platform
