#pragma once
// Copies of the screen, and where the user's attention is on it: the active
// window and the pointer. The Linux side reads them from the X server over a
// connection of its own (MIT-SHM, else a plain image request).
//
// Threads: any thread but the main thread (they block for the copy); calls
// on one grabber are serialised by the grabber itself.
#include "platform/shell.h"
#include "runtime/result.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaril::platform {

// A grabbed rectangle: width × height × 4 bytes, rows from the top, each
// pixel blue, green, red and a fourth byte that is never read.
struct ScreenPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The rectangle of the screen at (left, top), in physical pixels. Fails
  // with "the screen could not be read" (or that text, ": " and the window
  // system's reason). `include_layered`: windows drawn over others (tool
  // tips, overlays) are in the copy; on X11 the root window's contents
  // always hold every mapped window, so both give the same picture.
  [[nodiscard]] virtual Result<ScreenPicture> grab(std::int32_t left, std::int32_t top, std::uint32_t width,
                                                   std::uint32_t height, bool include_layered) = 0;
  // The frame of the window the window manager calls active, in screen
  // pixels; none when no window is active or the window system cannot say.
  virtual std::optional<PhysicalRect> foreground_window() = 0;
  // Where the pointer is; none when it cannot be read.
  virtual std::optional<PhysicalPoint> pointer() = 0;
};

}  // namespace tessaril::platform
