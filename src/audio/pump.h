#pragma once
// The audio pump: one plain thread per recording ("tessaril-pump") that cuts
// the two sample queues into 0.25 s stereo blocks, hands a float copy of each
// to the local speech engine when one runs, and offers each to the block
// channel without waiting: what the socket side cannot take at once is
// dropped and counted. It sleeps until the capture's pushes complete a block
// in both queues (the rings tell it), cutting then; a side that lags more
// than `pump_side_wait` behind the other is cut short (it carries silence
// for the rest), so a silent or stalled side never holds the other back. It
// never wakes on a timer of its own: a block is due every 250 ms on each side.
#include "audio/audio_block.h"
#include "audio/local_inputs.h"
#include "audio/sample_rings.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/thread_wait.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaril::audio {

inline constexpr std::size_t block_channel_capacity = 120;  // 30 s of audio
// How long a whole block on one side waits for the other side's: the two
// captures push about every 50 ms each, so two of those.
inline constexpr auto pump_side_wait = std::chrono::milliseconds(100);
// How long the pump's sleep may last when neither a block nor a stop comes:
// no limit that matters (a stalled capture leaves it asleep until its stop).
inline constexpr auto pump_wait_limit = std::chrono::hours(24);

// The pump's stop flag: set once; setting it also ends the pump's sleep.
class PumpStop {
 public:
  void set() {
    std::shared_ptr<SampleRings> rings;
    cond_.change([&] {
      stopped_ = true;
      rings = rings_.lock();
    });
    if (rings) rings->wake();
  }
  // From now on a set also ends the sleep of the pump that empties `rings`.
  void wakes(std::weak_ptr<SampleRings> rings) {
    cond_.change([&] { rings_ = std::move(rings); });
  }
  bool is_set() const {
    return cond_.with([&] { return stopped_; });
  }

 private:
  runtime::ThreadCondition cond_;
  bool stopped_ = false;
  std::weak_ptr<SampleRings> rings_;
};

// What the pump thread takes when it starts.
struct PumpInputs {
  std::shared_ptr<PumpStop> stop;
  std::shared_ptr<SampleRings> rings;
  std::shared_ptr<LocalInputsSlot> local;
  runtime::Sender<AudioBlock> blocks;
};

// Cuts one block of `frames` frames from the fronts of both queues; a side
// whose queue runs out carries 0 for the rest. Only the queues' consumer calls it.
AudioBlock cut_block(SampleRings& rings, std::size_t frames);

// The recorder's stop, once the pump has ended: what is left in both queues,
// at most one block (the longer queue decides); none when both are empty.
std::optional<AudioBlock> cut_last_block(SampleRings& rings);

// The two sides of a block as 16-bit values (widened), frame by frame.
struct BlockSides {
  std::array<std::int32_t, block_frames> mic;
  std::array<std::int32_t, block_frames> call;
};

// The pump's cycles; the state lives for one thread.
class Pump {
 public:
  explicit Pump(PumpInputs inputs) : in_(std::move(inputs)) {}
  // One cycle: reads the stop flag, cuts every whole block the queues hold
  // (while either holds 4,000 samples), hands each to the local engine's
  // inputs and offers it to the channel. Gives whether the flag was set.
  bool cycle();
  // Cuts while both queues hold a whole block; gives whether one still does.
  bool cut_whole_pairs();
  // Until a cycle has seen the stop flag: cuts each block once both sides
  // hold it, or once one side has held it for `pump_side_wait` on `clock`,
  // and sleeps between (waits with a limit are on `clock`).
  void run(runtime::Clock& clock);
  std::uint64_t dropped() const { return dropped_; }

 private:
  void hand_to_local(const BlockSides& sides, std::size_t frames);
  void offer(AudioBlock block);

  PumpInputs in_;
  std::uint64_t dropped_ = 0;
};

// A running pump thread. Dropping it without `stop_pump` sets the stop flag
// and lets the thread go without joining it.
class PumpHandle {
 public:
  PumpHandle(std::shared_ptr<PumpStop> stop, std::thread thread) : stop_(std::move(stop)), thread_(std::move(thread)) {}
  PumpHandle(PumpHandle&&) noexcept = default;
  PumpHandle& operator=(PumpHandle&&) noexcept;
  ~PumpHandle();
  // Sets the stop flag and waits for the thread to end (blocking: run it on the blocking pool).
  void stop();

 private:
  void let_go();
  std::shared_ptr<PumpStop> stop_;
  std::thread thread_;
};

// Starts the pump thread; `clock` must outlive it. A thread that cannot be
// started gives the system's text.
[[nodiscard]] runtime::Result<PumpHandle> start_pump_thread(PumpInputs inputs, runtime::Clock& clock);

// Sets the stop flag, joins the thread and lets go of the handle.
void stop_pump(PumpHandle handle);

}  // namespace tessaril::audio
