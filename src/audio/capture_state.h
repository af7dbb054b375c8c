#pragma once
// What one capture stream's data callback does with each buffer: convert the
// samples to float, mix the frames down to mono, resample to 16 kHz and push
// the result into its source's ring. The scratch lists are reused, so once
// they have grown to the largest buffer seen the callback allocates nothing.
#include "audio/resample.h"
#include "audio/sample_rings.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessaril::audio::engine {

inline constexpr std::uint64_t ring_rate_hz = 16'000;

// The state of one stream's data callback, owned by that callback alone.
struct CaptureState {
  CaptureState(std::shared_ptr<SampleRings> rings, std::uint32_t channels, std::uint32_t rate_hz,
               CaptureSource source);
  // Scratch lists, grown only for a buffer longer than any before (first
  // sizes 8,192, 4,096 and 2,048); each buffer uses a prefix.
  std::vector<float> converted;  // the buffer as float, still interleaved
  std::vector<float> mono;       // mixed down
  std::vector<float> resampled;  // at 16 kHz
  resample::Resampler resampler;
  std::shared_ptr<SampleRings> rings;
  std::uint32_t channels;
  CaptureSource source;
};

// The data callbacks, one per sample format the streams deliver; `samples`
// holds whole or partial interleaved frames.
void on_block_f32(CaptureState& state, std::span<const float> samples);
void on_block_i16(CaptureState& state, std::span<const std::int16_t> samples);
void on_block_i32(CaptureState& state, std::span<const std::int32_t> samples);
void on_block_u16(CaptureState& state, std::span<const std::uint16_t> samples);

// Appends one sample per whole frame of `channels` interleaved samples, the
// frame's mean; 0 or 1 channels pass unchanged; a last partial frame is dropped.
void mix_to_mono(std::span<const float> samples, std::uint32_t channels, std::vector<float>& out);
// How many mono samples that gives.
inline std::size_t channels_frames(std::size_t samples, std::uint32_t channels) {
  return channels <= 1 ? samples : samples / channels;
}

}  // namespace tessaril::audio::engine
