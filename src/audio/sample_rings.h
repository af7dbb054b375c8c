#pragma once
// The sample store between the capture callbacks, the pump thread and the
// recorder: the microphone's and the call audio's queues of 16 kHz mono
// samples (one second each; a consumer that falls behind loses the oldest
// audio, counted as trimmed), their peak levels since the recorder last read
// them, and the muted and paused switches. A capture callback pushes without
// allocating, and without locking but when its push completes a block that
// the sleeping consumer waits for, which it tells; each queue has one
// consumer at a time (the pump, then, once the pump has ended, the
// recorder's stop).
#include "audio/audio_block.h"
#include "runtime/spsc_ring.h"
#include "runtime/thread_wait.h"

#include <array>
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

// What the consumer of the queues sleeps on between its cuts. It names the
// queues whose whole block (`block_frames`) it waits for; a push after which
// such a queue holds one tells it, once per queue and wait; a wake (its stop)
// ends the wait too.
class BlockSignal {
 public:
  // Producer of queue `side` (0 or 1): after a push, with the samples it now holds.
  void tell_if_due(int side, std::size_t waiting) {
    if (waiting < block_frames) return;
    // Against the consumer's arming and look (both sequentially consistent):
    // either it sees these samples or this push sees it armed.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!armed_[side].load(std::memory_order_relaxed) || !armed_[side].exchange(false, std::memory_order_acq_rel))
      return;
    cond_.change([&] { due_ = true; });
  }
  // Any thread: ends the consumer's current or next wait.
  void wake() {
    cond_.change([&] { woken_ = true; });
  }
  // Consumer (a plain thread): until a queue named in `sides` tells, a wake
  // comes, `whole()` holds (run under the lock: a push before the arming is
  // seen there), or `deadline` has passed on `clock`.
  template <typename Whole>
  void wait(runtime::Clock& clock, runtime::MonoTime deadline, std::array<bool, 2> sides, Whole whole) {
    armed_[0].store(sides[0], std::memory_order_relaxed);
    armed_[1].store(sides[1], std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    cond_.wait_until_then(clock, deadline, [&] { return due_ || woken_ || whole(); }, [&](bool) {
      due_ = false;
      woken_ = false;
    });
    armed_[0].store(false, std::memory_order_relaxed);
    armed_[1].store(false, std::memory_order_relaxed);
  }

 private:
  std::array<std::atomic<bool>, 2> armed_{};  // the queues whose next whole block tells
  runtime::ThreadCondition cond_;
  bool due_ = false;    // under cond_
  bool woken_ = false;  // under cond_
};

// One source's queue.
class SampleRing {
 public:
  SampleRing() : ring_(ring_samples) {}
  // Its pushes tell `signal`, as queue `side`, of a whole block.
  SampleRing(BlockSignal* signal, int side) : ring_(ring_samples), signal_(signal), side_(side) {}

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
  BlockSignal* signal_ = nullptr;
  int side_ = 0;
};

class SampleRings {
  BlockSignal block_signal_;  // made before the queues that tell it

 public:
  SampleRing microphone{&block_signal_, 0};  // the left channel of each block
  SampleRing call_audio{&block_signal_, 1};  // the right channel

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

  // The consumer's sleep (a plain thread): until a whole block is in the
  // microphone's queue (when `microphone`) or the call audio's (when `call`),
  // `wake` is called, or `deadline` passes on `clock`; it may also end early.
  void wait_for_block(runtime::Clock& clock, runtime::MonoTime deadline, bool microphone_side, bool call_side) {
    block_signal_.wait(clock, deadline, {microphone_side, call_side}, [&] {
      return (microphone_side && microphone.size() >= block_frames) || (call_side && call_audio.size() >= block_frames);
    });
  }
  // Any thread: ends the consumer's current or next sleep (the pump's stop).
  void wake() { block_signal_.wake(); }

 private:
  std::atomic<bool> muted_{false};
  std::atomic<bool> paused_{false};
};

}  // namespace tessaril::audio
