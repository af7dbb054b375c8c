#pragma once
// The sample store between the capture callbacks, the pump thread and the
// recorder: the microphone's and the call audio's queues of 16 kHz mono
// samples (one second each; a consumer that falls behind loses the oldest
// audio, counted as trimmed), their peak levels since the recorder last read
// them, and the muted and paused switches. A capture callback pushes without
// locking or allocating; each queue has one consumer at a time (the pump,
// then, once the pump has ended, the recorder's stop).
#include "runtime/spsc_ring.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaril::audio {

inline constexpr std::size_t ring_samples = 16'000;  // one second at 16 kHz

// Which source a capture stream feeds.
enum class CaptureSource : std::uint8_t { microphone = 0, call_audio = 1 };

struct Peaks {
  float mic = 0;   // microphone
  float call = 0;  // call audio
};

// One source's queue.
class SampleRing {
 public:
  SampleRing() : ring_(ring_samples) {}

  // Producer: appends `block`; its largest absolute value raises the peak (a
  // not-a-number sample never does).
  void push(std::span<const float> block);
  // Producer: `count` zeros, which keep time; the peak stays.
  void push_silence(std::size_t count);

  // Consumer: how many samples wait (at most one second's worth).
  std::size_t size() const { return ring_.size(); }
  // Consumer: samples dropped from the front because newer ones came.
  std::uint64_t trimmed() const { return ring_.skipped(); }
  // Consumer: moves up to out.size() of the oldest samples into `out`; gives how many.
  std::size_t pop(std::span<float> out) { return ring_.pop(out); }

  // Any thread: the peak since the last take, then 0.
  float take_peak() { return peak_.exchange(0.0f, std::memory_order_relaxed); }

 private:
  runtime::SpscRing<float> ring_;
  std::atomic<float> peak_{0.0f};
};

class SampleRings {
 public:
  SampleRing microphone;  // the left channel of each block
  SampleRing call_audio;  // the right channel

  // Producers: silence in place of the samples while paused (both) or muted
  // (the microphone only).
  void push_microphone(std::span<const float> block);
  void push_call_audio(std::span<const float> block);
  void push(CaptureSource source, std::span<const float> block) {
    source == CaptureSource::microphone ? push_microphone(block) : push_call_audio(block);
  }

  // Both peaks since the last call, then both set back to 0.
  Peaks take_peaks() { return Peaks{microphone.take_peak(), call_audio.take_peak()}; }
  // Take effect at the next push.
  void set_muted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
  void set_paused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
  bool muted() const { return muted_.load(std::memory_order_relaxed); }
  bool paused() const { return paused_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> muted_{false};
  std::atomic<bool> paused_{false};
};

}  // namespace tessaril::audio
