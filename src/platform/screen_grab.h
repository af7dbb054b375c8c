#pragma once
// Copies of the screen, and of one window's own contents without the windows
// above it, and where the user's attention is on it: the active window and
// the pointer. The Linux side reads them from the X server over a connection
// of its own (MIT-SHM, else a plain image request; a window's own contents
// through the Composite extension).
//
// Threads: any thread but the main thread (they block for the copy); calls
// on one grabber are serialised by the grabber itself, except that a look at
// a window's own contents (`grab_window_bands`), which may wait a moment for
// the window to draw, holds up none of the other calls while it waits.
#include "platform/shell.h"
#include "runtime/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessaril::platform {

// A grabbed rectangle: width × height × 4 bytes, rows from the top, each
// pixel blue, green, red and a fourth byte that is never read.
struct ScreenPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A grabbed rectangle whose bytes (laid out as a ScreenPicture's pixels)
// may still be where the window system wrote them: a shared-memory segment
// that the grabber lends to the picture for as long as it is held, and
// writes into again only once no picture holds it. A picture that is kept
// is copied out once, when it is needed, not on every grab.
struct HeldPicture {
  std::shared_ptr<const std::uint8_t> pixels;  // width × height × 4 bytes; none when nothing is held
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  ScreenPicture copy() const {
    ScreenPicture out;
    out.width = width;
    out.height = height;
    if (pixels) out.pixels.assign(pixels.get(), pixels.get() + std::size_t{width} * height * 4);
    return out;
  }
  // A picture of its own; holds nothing when its pixels are fewer than its size needs.
  static HeldPicture of(ScreenPicture picture) {
    if (picture.pixels.size() < std::size_t{picture.width} * picture.height * 4) return {{}, picture.width, picture.height};
    auto kept = std::make_shared<std::vector<std::uint8_t>>(std::move(picture.pixels));
    return {std::shared_ptr<const std::uint8_t>(kept, kept->data()), picture.width, picture.height};
  }
};

// A hold on the window whose own contents a grabber reads
// (`ScreenGrabber::grab_window_bands`): it keeps where the window was found
// between looks (on X11 the window manager's frame around it, which each look
// redirects through the Composite extension for its own length, unless a
// compositing manager holds it already); its end lets the window go. A hold
// reads one window at a time: a grab of another window through it lets the
// first go. It may end on any thread, also after its grabber (it then holds
// nothing); its end waits for a grab under way, but not for the window system.
class WindowHold {
 public:
  virtual ~WindowHold() = default;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The rectangle of the screen at (left, top), in physical pixels. Fails
  // with "the screen could not be read" (or that text, ": " and the window
  // system's reason). `include_layered`: windows drawn over others (tool
  // tips, overlays) are in the copy; on X11 the root window's contents
  // always hold every mapped window, so both give the same picture (a copy
  // without the windows above one window is `grab_window_bands`).
  [[nodiscard]] virtual Result<ScreenPicture> grab(std::int32_t left, std::int32_t top, std::uint32_t width,
                                                   std::uint32_t height, bool include_layered) = 0;
  // The rectangle (without layered windows, as `grab` with false) in
  // horizontal bands: `band_ends` are the rows where the bands end, rising,
  // the last one `height`. `arrived(pixels, from_row, to_row)` is called in
  // order as the rows of each band are in place in the picture's bytes,
  // while the later bands may still be on their way, so the caller can read
  // one band while the next is copied. Fails as `grab` does. This default
  // grabs the whole rectangle, then hands over its bands.
  using BandArrived = std::function<void(const std::uint8_t* pixels, std::uint32_t from_row, std::uint32_t to_row)>;
  [[nodiscard]] virtual Result<HeldPicture> grab_bands(std::int32_t left, std::int32_t top, std::uint32_t width,
                                                       std::uint32_t height, std::span<const std::uint32_t> band_ends,
                                                       const BandArrived& arrived) {
    auto picture = grab(left, top, width, height, false);
    if (!picture) return tl::unexpected(std::move(picture.error()));
    auto held = HeldPicture::of(std::move(*picture));
    hand_over_bands(held, band_ends, arrived);
    return held;
  }
  // A hold for `grab_window_bands`. This default holds nothing.
  virtual std::unique_ptr<WindowHold> hold_windows() { return std::make_unique<WindowHold>(); }
  // The rectangle of the screen at (left, top), in bands as `grab_bands`, as
  // the window `window` itself draws it there (its frame included), without
  // the windows that stand above it: the window's own contents, read through
  // `hold`. Where windows stood over it, the look waits a moment for the
  // window to draw those parts anew, and fails with "the screen could not be
  // read: the window is still being drawn" when it does not. Fails as `grab`
  // does, also when the rectangle reaches past the window. Where the window
  // system cannot read this window's own contents (an X server without the
  // Composite extension, a window that cannot be redirected or whose pixels
  // are of another format, a hold of another grabber), the screen's, as
  // `grab_bands`: the windows above it are then in the copy. This default is
  // that.
  [[nodiscard]] virtual Result<HeldPicture> grab_window_bands(WindowHold& hold, std::uint64_t window,
                                                              std::int32_t left, std::int32_t top, std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::span<const std::uint32_t> band_ends,
                                                              const BandArrived& arrived) {
    (void)hold;
    (void)window;
    return grab_bands(left, top, width, height, band_ends, arrived);
  }
  // The frame of the window the window manager calls active, in screen
  // pixels; none when no window is active or the window system cannot say.
  virtual std::optional<PhysicalRect> foreground_window() = 0;
  // Where the pointer is; none when it cannot be read.
  virtual std::optional<PhysicalPoint> pointer() = 0;

 protected:
  // Hands a picture that is whole already over to `arrived` band by band, as
  // `grab_bands` would; nothing when it holds no pixels.
  static void hand_over_bands(const HeldPicture& held, std::span<const std::uint32_t> band_ends,
                              const BandArrived& arrived) {
    if (!held.pixels) return;
    std::uint32_t from = 0;
    for (const std::uint32_t end : band_ends) {
      const std::uint32_t to = end < held.height ? end : held.height;
      if (to <= from) continue;
      arrived(held.pixels.get(), from, to);
      from = to;
    }
    if (from < held.height) arrived(held.pixels.get(), from, held.height);
  }
};

}  // namespace tessaril::platform
