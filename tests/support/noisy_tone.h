#pragma once
// A tone with a little noise, the same for every run: something for the
// speech encoder to look at in tests and benchmarks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaril::test {

inline std::vector<float> noisy_tone(std::size_t n, float step, std::uint32_t seed) {
  std::vector<float> s(n);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = 0.3f * std::sin(static_cast<float>(i) * step) + 0.05f * (static_cast<float>(x >> 8) / 16777216.0f - 0.5f);
  }
  return s;
}

}  // namespace tessaril::test
