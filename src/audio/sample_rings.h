#pragma once
// The sample store shared by the capture, the pump thread and the recorder,
// all of it under one lock: the microphone and call-audio queues of 16 kHz
// mono samples, the counts of samples dropped because a queue was full, the
// peak levels since the recorder last read them, and the muted and paused
// switches.
#include <cstdint>
#include <deque>
#include <mutex>

namespace tessaril::audio {

struct Peaks {
  float mic = 0;   // microphone
  float call = 0;  // call audio
};

class SampleRings {
 public:
  struct State {
    std::deque<float> mic;   // oldest first
    std::deque<float> call;  // oldest first
    std::uint64_t mic_dropped = 0;
    std::uint64_t call_dropped = 0;
    float mic_peak = 0;
    float call_peak = 0;
    bool muted = false;   // the microphone takes silence
    bool paused = false;  // both take silence
  };

  // Runs `fn(state)` under the lock.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(state_);
  }

  // Both peaks since the last call, then both set back to 0.
  Peaks take_peaks() {
    return with([](State& s) {
      Peaks out{s.mic_peak, s.call_peak};
      s.mic_peak = 0;
      s.call_peak = 0;
      return out;
    });
  }
  void set_muted(bool muted) {
    with([&](State& s) { s.muted = muted; });
  }
  void set_paused(bool paused) {
    with([&](State& s) { s.paused = paused; });
  }

 private:
  std::mutex mutex_;
  State state_;
};

}  // namespace tessaril::audio
