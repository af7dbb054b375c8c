#include "audio/capture_state.h"

namespace tessaril::audio::engine {

CaptureState::CaptureState(std::shared_ptr<SampleRings> r, std::uint32_t ch, std::uint32_t rate_hz,
                           CaptureSource src)
    : resampler(rate_hz, ring_rate_hz), rings(std::move(r)), channels(ch), source(src) {
  converted.reserve(8'192);
  mono.reserve(4'096);
  resampled.reserve(2'048);
}

namespace {

// Each product in single precision from the exact integer value.
inline float from_i16(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
inline float from_i32(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
inline float from_u16(std::uint16_t x) { return static_cast<float>(static_cast<std::int32_t>(x) - 32'768) * 0x1p-15f; }

// Clearing keeps the capacity; `resize` grows it only for a longer buffer than any before.
template <typename Sample, typename Convert>
void on_block(CaptureState& s, std::span<const Sample> samples, Convert convert) {
  s.converted.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) s.converted[i] = convert(samples[i]);
  s.mono.clear();
  mix_to_mono(s.converted, s.channels, s.mono);
  s.resampled.clear();
  s.resampler.process(s.mono, s.resampled);
  s.rings->push(s.source, s.resampled);
}

}  // namespace

void on_block_f32(CaptureState& s, std::span<const float> samples) {
  on_block(s, samples, [](float x) { return x; });
}
void on_block_i16(CaptureState& s, std::span<const std::int16_t> samples) { on_block(s, samples, from_i16); }
void on_block_i32(CaptureState& s, std::span<const std::int32_t> samples) { on_block(s, samples, from_i32); }
void on_block_u16(CaptureState& s, std::span<const std::uint16_t> samples) { on_block(s, samples, from_u16); }

void mix_to_mono(std::span<const float> samples, std::uint32_t channels, std::vector<float>& out) {
  if (channels <= 1) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  const float scale = 1.0f / static_cast<float>(channels);
  const std::size_t frames = samples.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = -0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
    out.push_back(sum * scale);
  }
}

}  // namespace tessaril::audio::engine
