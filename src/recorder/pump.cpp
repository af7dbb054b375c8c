#include "recorder/pump.h"

#include "runtime/log.h"

#include <pthread.h>

#include <algorithm>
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
  std::array<float, audio::block_frames> mic{};
  std::array<float, audio::block_frames> call{};
  frames = std::min(frames, audio::block_frames);
  rings.microphone.pop(std::span(mic.data(), frames));  // what is missing stays 0
  rings.call_audio.pop(std::span(call.data(), frames));
  audio::AudioBlock block;
  block.bytes.resize(frames * audio::bytes_per_frame);
  for (std::size_t i = 0; i < frames; ++i) {
    put_le16(&block.bytes[i * 4], audio::to_pcm16(mic[i]));
    put_le16(&block.bytes[i * 4 + 2], audio::to_pcm16(call[i]));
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
    std::vector<float> you(frames);
    std::vector<float> others(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      const auto* f = &block.bytes[i * 4];
      you[i] = audio::from_pcm16(static_cast<std::int16_t>(f[0] | (f[1] << 8)));
      others[i] = audio::from_pcm16(static_cast<std::int16_t>(f[2] | (f[3] << 8)));
    }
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
