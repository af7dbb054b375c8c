#pragma once
// PNG writing: 8-bit RGB (colour type 2), no alpha, not interlaced. Any
// thread; keeps no state.
#include "runtime/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::platform {

enum class PngSpeed {
  fast,    // for a preview shown at once
  strong,  // for a picture that is kept: smaller, slower
};

// `rgb`: width × height × 3 bytes, rows from the top. Fails with the
// encoder's own words.
[[nodiscard]] runtime::Result<std::string> write_png_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                                std::uint32_t height, PngSpeed speed);

}  // namespace tessaril::platform
