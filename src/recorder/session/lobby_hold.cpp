#include "recorder/session/lobby_hold.h"

#include "recorder/session/side_tasks.h"

#include <utility>

namespace tessaril::recorder {

namespace asio = boost::asio;

asio::awaitable<HeldAudio> hold_audio_blocks(stream::AudioBacklog backlog, std::size_t cap,
                                             runtime::Receiver<audio::AudioBlock> blocks) {
  for (;;) {
    auto receiving = blocks.receive();  // named: see the co_await rule in runtime/runtime.h
    std::optional<audio::AudioBlock> block = co_await std::move(receiving);
    if (!block || block->bytes.empty()) break;
    stream::backlog_push(backlog, std::move(*block), cap);
  }
  co_return HeldAudio{std::move(blocks), std::move(backlog)};
}

LobbyHold::~LobbyHold() {
  if (!capture) return;
  stop_capture_async(blocking, std::move(capture->engine.engine), std::optional(std::move(capture->pump)));
}

asio::awaitable<runtime::SendResult> release_hold(const runtime::Sender<audio::AudioBlock>& blocks) {
  auto sending = blocks.send(audio::AudioBlock{});
  co_return co_await std::move(sending);
}

}  // namespace tessaril::recorder
