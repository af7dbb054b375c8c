#include "audio/sample_rings.h"

#include <cmath>

namespace tessaril::audio {

void SampleRing::push(std::span<const float> block) {
  float high = 0.0f;
  for (float x : block) {
    const float a = std::fabs(x);
    if (a > high) high = a;
  }
  float seen = peak_.load(std::memory_order_relaxed);
  while (high > seen && !peak_.compare_exchange_weak(seen, high, std::memory_order_relaxed)) {
  }
  ring_.push(block);
}

void SampleRing::push_silence(std::size_t count) { ring_.push_fill(count, 0.0f); }

void SampleRings::push_microphone(std::span<const float> block) {
  if (paused() || muted()) microphone.push_silence(block.size());
  else microphone.push(block);
}

void SampleRings::push_call_audio(std::span<const float> block) {
  if (paused()) call_audio.push_silence(block.size());
  else call_audio.push(block);
}

}  // namespace tessaril::audio
