#include "audio/pump.h"

#include "runtime/log.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

namespace tessaril::audio {

namespace {

// Four frames at a time: the per-sample conversions of every block run as
// vector operations, with the same results as the one-sample forms.
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
using Words = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t lanes = 4;

Floats load(const float* at) {
  Floats v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// to_pcm16 of each lane, widened to 32 bits.
Ints lanes_to_pcm16(Floats x) {
  const Floats zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Floats low = {-1.0f, -1.0f, -1.0f, -1.0f};
  const Floats high = {1.0f, 1.0f, 1.0f, 1.0f};
  const Floats below = {32'768.0f, 32'768.0f, 32'768.0f, 32'768.0f};
  const Floats above = {32'767.0f, 32'767.0f, 32'767.0f, 32'767.0f};
  Floats c = x < low ? low : x;  // not-a-number passes both limits
  c = c > high ? high : c;
  Floats scaled = c * (c < zero ? below : above);
  scaled = x == x ? scaled : zero;
  return __builtin_convertvector(scaled, Ints);
}

// Cuts one block; `sides` also gets each side's 16-bit values, widened,
// for the local engine's copy.
AudioBlock cut_sides(SampleRings& rings, std::size_t frames, BlockSides& sides) {
  std::array<float, block_frames> mic;
  std::array<float, block_frames> call;
  frames = std::min(frames, block_frames);
  // A side that runs out carries 0 for the rest.
  const std::size_t from_mic = rings.microphone.pop(std::span(mic.data(), frames));
  const std::size_t from_call = rings.call_audio.pop(std::span(call.data(), frames));
  std::fill(mic.begin() + from_mic, mic.begin() + frames, 0.0f);
  std::fill(call.begin() + from_call, call.begin() + frames, 0.0f);
  // Each frame as one 32-bit value: the microphone's sample in the low half.
  std::array<std::uint32_t, block_frames> words;
  std::size_t i = 0;
  for (; i + lanes <= frames; i += lanes) {
    const Ints left = lanes_to_pcm16(load(&mic[i]));
    const Ints right = lanes_to_pcm16(load(&call[i]));
    const Words w = (reinterpret_cast<Words>(left) & 0xffffu) | reinterpret_cast<Words>(right) << 16;
    std::memcpy(&words[i], &w, sizeof w);
    std::memcpy(&sides.mic[i], &left, sizeof left);
    std::memcpy(&sides.call[i], &right, sizeof right);
  }
  for (; i < frames; ++i) {
    sides.mic[i] = to_pcm16(mic[i]);
    sides.call[i] = to_pcm16(call[i]);
    words[i] = static_cast<std::uint16_t>(sides.mic[i]) |
               static_cast<std::uint32_t>(static_cast<std::uint16_t>(sides.call[i])) << 16;
  }
  AudioBlock block;
  if constexpr (std::endian::native == std::endian::little) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data());
    block.bytes.assign(bytes, bytes + frames * bytes_per_frame);
  } else {
    block.bytes.resize(frames * bytes_per_frame);
    for (std::size_t f = 0; f < frames; ++f) {
      for (int b = 0; b < 4; ++b) block.bytes[f * 4 + b] = static_cast<std::uint8_t>(words[f] >> (8 * b));
    }
  }
  return block;
}

}  // namespace

AudioBlock cut_block(SampleRings& rings, std::size_t frames) {
  BlockSides sides;
  return cut_sides(rings, frames, sides);
}

std::optional<AudioBlock> cut_last_block(SampleRings& rings) {
  const std::size_t frames =
      std::min(std::max(rings.microphone.size(), rings.call_audio.size()), block_frames);
  if (frames == 0) return std::nullopt;
  return cut_block(rings, frames);
}

bool Pump::cycle() {
  const bool stop = in_.stop->is_set();
  BlockSides sides;
  while (in_.rings->microphone.size() >= block_frames || in_.rings->call_audio.size() >= block_frames) {
    auto block = cut_sides(*in_.rings, block_frames, sides);
    hand_to_local(sides, block.frames());
    offer(std::move(block));
  }
  return stop;
}

bool Pump::cut_whole_pairs() {
  auto& rings = *in_.rings;
  BlockSides sides;
  while (rings.microphone.size() >= block_frames && rings.call_audio.size() >= block_frames) {
    auto block = cut_sides(rings, block_frames, sides);
    hand_to_local(sides, block.frames());
    offer(std::move(block));
  }
  return rings.microphone.size() >= block_frames || rings.call_audio.size() >= block_frames;
}

void Pump::hand_to_local(const BlockSides& sides, std::size_t frames) {
  if (!in_.local) return;
  in_.local->with_inputs([&](LocalInputs& inputs) {
    // Made from the values directly, then scaled (from_pcm16): no list is filled twice.
    std::vector<float> you(sides.mic.begin(), sides.mic.begin() + frames);
    std::vector<float> others(sides.call.begin(), sides.call.begin() + frames);
    for (auto& x : you) x *= 0x1p-15f;
    for (auto& x : others) x *= 0x1p-15f;
    if (inputs.you.try_send(std::move(you)) != runtime::SendResult::sent) inputs.skipped->you += frames;
    if (inputs.others.try_send(std::move(others)) != runtime::SendResult::sent) inputs.skipped->others += frames;
  });
}

void Pump::offer(AudioBlock block) {
  if (in_.blocks.try_send(std::move(block)) == runtime::SendResult::sent) return;
  const auto before = dropped_++;
  if (before % 40 == 0) {
    // Under the recorder's target, beside the recording's other log lines.
    log::get("recorder")->warn("audio frames dropped: the socket task is not keeping up ({} so far)", dropped_);
  }
}

void Pump::run(runtime::Clock& clock) {
  auto& rings = *in_.rings;
  bool one_side = false;          // one side alone holds a whole block
  runtime::MonoTime one_side_since{};  // since when
  for (;;) {
    if (in_.stop->is_set()) {
      cycle();  // what is whole goes out; the recorder's stop takes the rest
      return;
    }
    if (!cut_whole_pairs()) {
      one_side = false;
    } else {
      const auto now = clock.now();
      if (!one_side) one_side_since = now;
      one_side = true;
      if (now - one_side_since >= pump_side_wait) {
        cycle();  // the lagging side is cut short
        one_side = false;
      }
    }
    // Waiting for the other side's block, with the limit; else for either side's.
    if (one_side) {
      rings.wait_for_block(clock, one_side_since + pump_side_wait, rings.microphone.size() < block_frames,
                           rings.call_audio.size() < block_frames);
    } else {
      rings.wait_for_block(clock, clock.now() + pump_wait_limit, true, true);
    }
  }
}

PumpHandle& PumpHandle::operator=(PumpHandle&& o) noexcept {
  if (this != &o) {
    let_go();
    stop_ = std::move(o.stop_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

PumpHandle::~PumpHandle() { let_go(); }

void PumpHandle::let_go() {
  if (stop_) stop_->set();
  if (thread_.joinable()) thread_.detach();
}

void PumpHandle::stop() {
  if (stop_) stop_->set();
  if (thread_.joinable()) thread_.join();
}

runtime::Result<PumpHandle> start_pump_thread(PumpInputs inputs, runtime::Clock& clock) {
  auto stop = inputs.stop;
  stop->wakes(inputs.rings);
  try {
    std::thread thread([inputs = std::move(inputs), &clock]() mutable {
      pthread_setname_np(pthread_self(), "tessaril-pump");
      Pump pump(std::move(inputs));
      try {
        pump.run(clock);
      } catch (const std::exception& e) {
        log::get()->error("panic: {}", e.what());  // the thread ends; whoever joins it carries on
      }
    });
    return PumpHandle(std::move(stop), std::move(thread));
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

void stop_pump(PumpHandle handle) { handle.stop(); }

}  // namespace tessaril::audio
