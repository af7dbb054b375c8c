#pragma once
// The unit of meeting audio between the pump, the audio stream and the audio
// holding: interleaved stereo signed 16-bit little-endian PCM at 16,000
// frames per second, the microphone left and the call audio right. The pump
// cuts blocks of 4,000 frames (0.25 s); only a session's last block, cut by
// the recorder's stop from what is left, may hold fewer (1 to 4,000).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaril::audio {

inline constexpr std::size_t block_frames = 4'000;
inline constexpr std::size_t bytes_per_frame = 4;
inline constexpr std::size_t block_bytes = block_frames * bytes_per_frame;

struct AudioBlock {
  std::vector<std::uint8_t> bytes;  // frame after frame: mic low, mic high, call low, call high
  std::size_t frames() const { return bytes.size() / bytes_per_frame; }
  bool operator==(const AudioBlock&) const = default;
};

// A queue's float sample as the block's 16-bit value: not-a-number gives 0;
// clamped to -1.0 ... 1.0; negative values times 32,768, others times 32,767;
// truncated toward zero.
inline std::int16_t to_pcm16(float x) {
  float c = x < -1.0f ? -1.0f : x;  // not-a-number passes both limits
  c = c > 1.0f ? 1.0f : c;
  const float scaled = c * (c < 0.0f ? 32'768.0f : 32'767.0f);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(x == x ? scaled : 0.0f));
}

// The 16-bit value back as float (divided by 32,768), for the local engine.
inline float from_pcm16(std::int16_t v) { return static_cast<float>(v) * 0x1p-15f; }

}  // namespace tessaril::audio
