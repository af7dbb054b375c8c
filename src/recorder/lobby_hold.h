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
#include "runtime/channel.h"
#include "stream/stream.h"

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

// Sends the release mark, waiting for room.
boost::asio::awaitable<runtime::SendResult> release_hold(const runtime::Sender<audio::AudioBlock>& blocks);

}  // namespace tessaril::recorder
