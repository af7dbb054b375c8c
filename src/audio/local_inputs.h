#pragma once
// The inputs of a running local speech engine that the pump feeds: one
// bounded thread channel of 16 kHz sample lists per side (You is the
// microphone, Others the call audio), which never make the pump wait, and the
// counts of samples each side refused. The session keeps them in a slot that
// is empty while no local engine runs.
#include "runtime/thread_channel.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaril::audio {

inline constexpr std::size_t local_input_lists = 100;

struct SkippedSamples {
  std::atomic<std::uint64_t> you{0};
  std::atomic<std::uint64_t> others{0};
};

struct LocalInputs {
  runtime::ThreadSender<std::vector<float>> you;
  runtime::ThreadSender<std::vector<float>> others;
  std::shared_ptr<SkippedSamples> skipped = std::make_shared<SkippedSamples>();
};

// The session's slot: filled by the session start when it starts a local
// engine, emptied by the stop; the pump reads it once per block.
class LocalInputsSlot {
 public:
  void fill(LocalInputs inputs) {
    std::lock_guard lock(mutex_);
    inputs_ = std::move(inputs);
  }
  std::optional<LocalInputs> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(inputs_, std::nullopt);
  }
  // Runs `fn(inputs)` under the lock when the slot holds inputs.
  template <typename Fn>
  void with_inputs(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (inputs_) std::forward<Fn>(fn)(*inputs_);
  }

 private:
  std::mutex mutex_;
  std::optional<LocalInputs> inputs_;
};

}  // namespace tessaril::audio
