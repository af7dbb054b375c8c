#include "audio/sample_rings.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessaril::audio {

namespace {

// The largest absolute value of `block`, 0 for none; a not-a-number sample
// fails every comparison and never counts. Four lanes at a time.
float largest(std::span<const float> block) {
  using Lanes = float __attribute__((vector_size(16)));
  using Bits = std::int32_t __attribute__((vector_size(16)));
  Lanes high = {0.0f, 0.0f, 0.0f, 0.0f};
  const Bits magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  std::size_t i = 0;
  for (; i + 4 <= block.size(); i += 4) {
    Lanes x;
    std::memcpy(&x, block.data() + i, sizeof x);
    const Lanes a = reinterpret_cast<Lanes>(reinterpret_cast<Bits>(x) & magnitude);
    high = a > high ? a : high;
  }
  float top = 0.0f;
  for (int lane = 0; lane < 4; ++lane) top = high[lane] > top ? high[lane] : top;
  for (; i < block.size(); ++i) {
    const float a = std::fabs(block[i]);
    top = a > top ? a : top;
  }
  return top;
}

}  // namespace

void SampleRing::push(std::span<const float> block) {
  const float top = largest(block);
  float seen = peak_.load(std::memory_order_relaxed);
  while (top > seen && !peak_.compare_exchange_weak(seen, top, std::memory_order_relaxed)) {
  }
  ring_.push(block);
  if (signal_) signal_->tell_if_due(side_, ring_.size_for_producer());
}

void SampleRing::push_silence(std::size_t count) {
  ring_.push_fill(count, 0.0f);
  if (signal_) signal_->tell_if_due(side_, ring_.size_for_producer());
}

void SampleRings::push_microphone(std::span<const float> block) {
  if (paused() || muted()) microphone.push_silence(block.size());
  else microphone.push(block);
}

void SampleRings::push_call_audio(std::span<const float> block) {
  if (paused()) call_audio.push_silence(block.size());
  else call_audio.push(block);
}

}  // namespace tessaril::audio
