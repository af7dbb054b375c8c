#pragma once
// The window in front, as the slides watcher looks at it: which window it is,
// its title, its program and the frame it covers on the screen. The Linux
// side reads it from the X server over a connection of its own.
//
// Threads: any thread but the main thread (it blocks on the display); calls
// are serialised by the reader itself.
#include "platform/shell.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaril::platform {

struct ForegroundWindow {
  std::uint64_t id = 0;
  std::string title;    // UTF-8 (bad bytes replaced); may be empty
  std::string program;  // the file name of its program; empty when it cannot be found
  bool minimised = false;
  PhysicalRect frame;   // the visible frame (the window manager's decorations included), screen pixels
};

class ForegroundWindows {
 public:
  virtual ~ForegroundWindows() = default;
  // The window the window manager calls active; none when there is none or
  // the window system cannot say.
  virtual std::optional<ForegroundWindow> foreground() = 0;
  // Only which window is in front, for a check that it has not changed.
  virtual std::optional<std::uint64_t> foreground_id() = 0;
};

}  // namespace tessaril::platform
