#include "recorder/pump.h"

#include "runtime/log.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <system_error>

namespace tessaril::recorder {

namespace {

void put_le16(std::uint8_t* at, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  at[0] = static_cast<std::uint8_t>(u & 0xff);
  at[1] = static_cast<std::uint8_t>(u >> 8);
}

}  // namespace

audio::AudioBlock cut_block(audio::SampleRings& rings, std::size_t frames) {
  std::array<float, audio::block_frames> mic;
  std::array<float, audio::block_frames> call;
  frames = std::min(frames, audio::block_frames);
  // A side that runs out carries 0 for the rest.
  const std::size_t from_mic = rings.microphone.pop(std::span(mic.data(), frames));
  const std::size_t from_call = rings.call_audio.pop(std::span(call.data(), frames));
  std::fill(mic.begin() + from_mic, mic.begin() + frames, 0.0f);
  std::fill(call.begin() + from_call, call.begin() + frames, 0.0f);
  std::array<std::int16_t, audio::block_frames> left;
  std::array<std::int16_t, audio::block_frames> right;
  for (std::size_t i = 0; i < frames; ++i) left[i] = audio::to_pcm16(mic[i]);
  for (std::size_t i = 0; i < frames; ++i) right[i] = audio::to_pcm16(call[i]);
  // Each frame as one 32-bit value: the microphone's sample in the low half.
  std::array<std::uint32_t, audio::block_frames> words;
  for (std::size_t i = 0; i < frames; ++i) {
    words[i] = static_cast<std::uint16_t>(left[i]) | static_cast<std::uint32_t>(static_cast<std::uint16_t>(right[i])) << 16;
  }
  audio::AudioBlock block;
  if constexpr (std::endian::native == std::endian::little) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data());
    block.bytes.assign(bytes, bytes + frames * audio::bytes_per_frame);
  } else {
    block.bytes.resize(frames * audio::bytes_per_frame);
    for (std::size_t i = 0; i < frames; ++i) {
      for (int b = 0; b < 4; ++b) block.bytes[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
  }
  return block;
}

std::optional<audio::AudioBlock> cut_last_block(audio::SampleRings& rings) {
  const std::size_t frames =
      std::min(std::max(rings.microphone.size(), rings.call_audio.size()), audio::block_frames);
  if (frames == 0) return std::nullopt;
  return cut_block(rings, frames);
}

bool Pump::cycle() {
  const bool stop = in_.stop->is_set();
  std::vector<audio::AudioBlock> cut;
  while (in_.rings->microphone.size() >= audio::block_frames || in_.rings->call_audio.size() >= audio::block_frames) {
    cut.push_back(cut_block(*in_.rings, audio::block_frames));
  }
  for (auto& block : cut) {
    hand_to_local(block);
    offer(std::move(block));
  }
  return stop;
}

void Pump::hand_to_local(const audio::AudioBlock& block) {
  if (!in_.local) return;
  in_.local->with_inputs([&](audio::LocalInputs& inputs) {
    const std::size_t frames = block.frames();
    std::array<std::int16_t, audio::block_frames> left;
    std::array<std::int16_t, audio::block_frames> right;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto* f = &block.bytes[i * 4];
      left[i] = static_cast<std::int16_t>(f[0] | (f[1] << 8));
      right[i] = static_cast<std::int16_t>(f[2] | (f[3] << 8));
    }
    // Made from the values directly, then scaled: no list is filled twice.
    std::vector<float> you(left.begin(), left.begin() + frames);
    std::vector<float> others(right.begin(), right.begin() + frames);
    for (auto& x : you) x *= 0x1p-15f;
    for (auto& x : others) x *= 0x1p-15f;
    if (inputs.you.try_send(std::move(you)) != runtime::SendResult::sent) inputs.skipped->you += frames;
    if (inputs.others.try_send(std::move(others)) != runtime::SendResult::sent) inputs.skipped->others += frames;
  });
}

void Pump::offer(audio::AudioBlock block) {
  if (in_.blocks.try_send(std::move(block)) == runtime::SendResult::sent) return;
  const auto before = dropped_++;
  if (before % 40 == 0) {
    log::get("recorder")->warn("audio frames dropped: the socket task is not keeping up ({} so far)", dropped_);
  }
}

void Pump::run(runtime::Clock& clock) {
  while (!cycle()) in_.stop->sleep_until(clock, clock.now() + pump_period);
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

tl::expected<PumpHandle, std::string> start_pump_thread(PumpInputs inputs, runtime::Clock& clock) {
  auto stop = inputs.stop;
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

}  // namespace tessaril::recorder
