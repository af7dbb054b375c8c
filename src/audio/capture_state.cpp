#include "audio/capture_state.h"

namespace tessaril::audio::engine {

CaptureState::CaptureState(std::shared_ptr<SampleRings> r, std::uint32_t ch, std::uint32_t rate_hz,
                           CaptureSource src)
    : resampler(rate_hz, ring_rate_hz), rings(std::move(r)), channels(ch), source(src) {
  converted.resize(8'192);
  mono.resize(4'096);
  resampled.resize(2'048);
}

namespace {

// Each product in single precision from the exact integer value.
inline float from_i16(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
inline float from_i32(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
inline float from_u16(std::uint16_t x) { return static_cast<float>(static_cast<std::int32_t>(x) - 32'768) * 0x1p-15f; }

// The scratch lists only grow, to the longest buffer seen; what a buffer
// uses of them is a prefix.
float* room(std::vector<float>& list, std::size_t n) {
  if (list.size() < n) list.resize(n);
  return list.data();
}

std::size_t mix_into(std::span<const float> samples, std::uint32_t channels, float* dst) {
  if (channels <= 1) {
    std::copy(samples.begin(), samples.end(), dst);
    return samples.size();
  }
  const float scale = 1.0f / static_cast<float>(channels);
  const std::size_t frames = samples.size() / channels;
  const float* src = samples.data();
  if (channels == 2) {
    // A sum that starts at -0.0 and adds the left sample is the left sample itself.
    for (std::size_t f = 0; f < frames; ++f) dst[f] = (src[2 * f] + src[2 * f + 1]) * scale;
    return frames;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = -0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) sum += src[f * channels + c];
    dst[f] = sum * scale;
  }
  return frames;
}

void mix_resample_push(CaptureState& s, std::span<const float> converted) {
  float* mixed = room(s.mono, channels_frames(converted.size(), s.channels));
  const std::span<const float> mono(mixed, mix_into(converted, s.channels, mixed));
  float* out = room(s.resampled, s.resampler.output_count(mono.size()));
  const std::size_t made = s.resampler.process_into(mono, out);
  s.rings->push(s.source, std::span<const float>(out, made));
}

template <typename Sample, typename Convert>
void on_block(CaptureState& s, std::span<const Sample> samples, Convert convert) {
  float* converted = room(s.converted, samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) converted[i] = convert(samples[i]);
  mix_resample_push(s, std::span<const float>(converted, samples.size()));
}

}  // namespace

// Float samples need no conversion: they are mixed down where they lie.
void on_block_f32(CaptureState& s, std::span<const float> samples) { mix_resample_push(s, samples); }
void on_block_i16(CaptureState& s, std::span<const std::int16_t> samples) { on_block(s, samples, from_i16); }
void on_block_i32(CaptureState& s, std::span<const std::int32_t> samples) { on_block(s, samples, from_i32); }
void on_block_u16(CaptureState& s, std::span<const std::uint16_t> samples) { on_block(s, samples, from_u16); }

void mix_to_mono(std::span<const float> samples, std::uint32_t channels, std::vector<float>& out) {
  const std::size_t at = out.size();
  out.resize(at + channels_frames(samples.size(), channels));
  mix_into(samples, channels, out.data() + at);
}

}  // namespace tessaril::audio::engine
