#pragma once
// Speech for the tests and benchmarks of the local engine: words spoken by
// espeak-ng (22,050 Hz 16-bit mono) read back as 16 kHz float samples.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessaril::test {

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The samples, or none when espeak-ng could not speak them into `wav`.
inline std::vector<float> spoken(const std::string& words, const std::filesystem::path& wav) {
  const std::string command = "espeak-ng -w '" + wav.string() + "' '" + words + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const std::string bytes = read_bytes(wav);
  if (bytes.size() < 44) return {};
  std::size_t at = 12;
  std::uint32_t rate = 22050;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (id == "fmt ") std::memcpy(&rate, bytes.data() + at + 12, 4);
    if (id == "data") {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<float> in(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
        in[i] = static_cast<float>(v) / 32768.0f;
      }
      const double step = static_cast<double>(rate) / 16000.0;
      std::vector<float> out(static_cast<std::size_t>(static_cast<double>(n) / step));
      for (std::size_t i = 0; i < out.size(); ++i) {
        const double x = static_cast<double>(i) * step;
        const auto k = static_cast<std::size_t>(x);
        const double f = x - static_cast<double>(k);
        out[i] = static_cast<float>(in[k] * (1 - f) + (k + 1 < n ? in[k + 1] : 0.0f) * f);
      }
      return out;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace tessaril::test
