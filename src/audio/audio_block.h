#pragma once
// One block of the session's audio as the pump cuts it and the stream sends
// it: interleaved stereo signed 16-bit little-endian PCM at 16,000 frames a
// second, microphone left and call audio right, 4,000 frames (16,000 bytes,
// 0.25 s); only a session's last block may be shorter.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaril::audio {

inline constexpr std::size_t block_frames = 4000;
inline constexpr std::size_t block_bytes = block_frames * 4;
inline constexpr unsigned block_ms = 250;

struct AudioBlock {
  std::vector<std::uint8_t> bytes;
  std::size_t frames() const { return bytes.size() / 4; }
  bool operator==(const AudioBlock&) const = default;
};

}  // namespace tessaril::audio
