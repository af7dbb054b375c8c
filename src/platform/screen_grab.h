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
    if (!held.pixels) return held;
    std::uint32_t from = 0;
    for (const std::uint32_t end : band_ends) {
      const std::uint32_t to = end < height ? end : height;
      if (to <= from) continue;
      arrived(held.pixels.get(), from, to);
      from = to;
    }
    if (from < height) arrived(held.pixels.get(), from, height);
    return held;
  }
  // The frame of the window the window manager calls active, in screen
  // pixels; none when no window is active or the window system cannot say.
  virtual std::optional<PhysicalRect> foreground_window() = 0;
  // Where the pointer is; none when it cannot be read.
  virtual std::optional<PhysicalPoint> pointer() = 0;
};

}  // namespace tessaril::platform
