#pragma once
// A picture in memory.
#include <cstdint>
#include <vector>

namespace tessaril::platform {

// 8 bits a channel, red, green, blue, alpha, not premultiplied, rows from the top.
struct Picture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Picture&) const = default;
};

}  // namespace tessaril::platform
