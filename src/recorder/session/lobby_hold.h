#pragma once
// Audio held while a call waits for the account's notetaker to get in: a
// task keeps the newest blocks of the running capture, so that what is said
// meanwhile goes out first once this computer records after all.
//
// The hold is released in band: an empty block (the pump never sends one)
// sent on the block channel ends it after every block before it. A release
// beside the channel would cancel the hold's wait for a block, and a
// cancelled wait leaves the channel refusing the pump's blocks until the
// next receiver comes, so audio would be lost in between.
#include "audio/audio_block.h"
#include "recorder/state/core.h"
#include "runtime/channel.h"
#include "runtime/task.h"
#include "stream/stream.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>

namespace tessaril::recorder {

inline constexpr std::size_t lobby_backlog_cap = 1200;  // 300 s of audio

// What the hold gives back: the block channel's receiver and every block kept.
struct HeldAudio {
  runtime::Receiver<audio::AudioBlock> blocks;
  stream::AudioBacklog backlog;
};

// Appends each block that arrives to the backlog (the oldest beyond `cap`
// go) until the release mark arrives or every sender of the channel is gone.
boost::asio::awaitable<HeldAudio> hold_audio_blocks(stream::AudioBacklog backlog, std::size_t cap,
                                                    runtime::Receiver<audio::AudioBlock> blocks);

// A running capture of a start: its engine on its route, its pump, and
// whether the chosen microphone fell back to the call's.
struct StartCapture {
  SessionEngine engine;
  audio::PumpHandle pump;
  bool fell_back = false;
};

// The audio a waiting call keeps listening to while the notetaker gets in.
// Dropping it, wherever the waiting call goes, hands the capture still held to
// `blocking` (the blocking pool) to close: the engine's close may wait 3 s for
// the audio thread. The hold task then ends with the channel.
struct LobbyHold final : LobbyCapture {
  explicit LobbyHold(boost::asio::any_io_executor blocking) : blocking(std::move(blocking)) {}
  LobbyHold(const LobbyHold&) = delete;
  LobbyHold& operator=(const LobbyHold&) = delete;
  ~LobbyHold() override;

  boost::asio::any_io_executor blocking;
  std::optional<StartCapture> capture;  // none once a start took it over
  std::shared_ptr<audio::SampleRings> rings;
  std::shared_ptr<audio::LocalInputsSlot> inputs;
  runtime::Sender<audio::AudioBlock> blocks;
  runtime::TaskHandle task;
  std::shared_ptr<std::optional<HeldAudio>> result;  // filled by the task when it ends
  LobbyHold* hold() override { return this; }
};

// Sends the release mark, waiting for room.
boost::asio::awaitable<runtime::SendResult> release_hold(const runtime::Sender<audio::AudioBlock>& blocks);

}  // namespace tessaril::recorder
