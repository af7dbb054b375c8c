#pragma once
// The meeting's audio on its way to the service: one task per session sends
// every block as a binary WebSocket message, keeps blocks in a backlog while
// the socket is down and reconnects with growing delays, reports what the
// service says, and at the end sends what is queued, a stop message and a
// close. A recording that ends with blocks undelivered makes one last
// connection, limited to 4 s, to ship them.
#include "audio/audio_block.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/unbounded_channel.h"
#include "runtime/watch.h"
#include "service/net/websocket.h"
#include "stream/stream_event.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::stream {

// Blocks waiting to be sent, oldest first; blocks stay whole.
using AudioBacklog = std::deque<audio::AudioBlock>;

// Appends the block, then drops blocks from the front while more than `cap` are held.
void backlog_push(AudioBacklog& backlog, audio::AudioBlock block, std::size_t cap);

inline constexpr std::size_t backlog_cap = 120;  // 30 s of audio
inline constexpr std::chrono::seconds last_attempt_limit{4};

// What one item read from the socket tells the task to do.
enum class ServerVerdict { go_on, reconnect, end };

// The event of a text message of the audio socket, if it carries one.
std::optional<StreamEvent> read_server_text(std::string_view text);
// The event of a close frame (code, reason) and its verdict.
ServerVerdict read_close(const std::optional<std::uint16_t>& code, std::string_view reason,
                         const runtime::UnboundedSender<StreamEvent>& events);
// Any item: sends at most one event and gives the verdict.
ServerVerdict read_server_message(const net::SocketItem& item, const runtime::UnboundedSender<StreamEvent>& events);

// {"type":"stop"}, then a close frame without a code; failures are ignored.
boost::asio::awaitable<void> stop_and_close(net::Socket& socket);

// "{ws origin}/ws/{session_id}/audio-stream?channels=2[&language=…][&live=1]";
// none when the session id is not a valid id.
std::optional<std::string> audio_socket_address(std::string_view ws_origin, std::string_view session_id,
                                                std::string_view language, bool live);
// "{ws origin}/ws/meeting/{session_id}"; none when the session id is not a valid id.
std::optional<std::string> live_socket_address(std::string_view ws_origin, std::string_view session_id);

struct StreamTask {
  std::string address;  // the audio socket address
  std::string token;
  AudioBacklog held;  // blocks captured before the task started
  runtime::Receiver<audio::AudioBlock> blocks;
  runtime::UnboundedSender<StreamEvent> events;
  runtime::WatchReceiver<bool> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;  // blocks the socket took
};

struct StreamDeps {
  runtime::Clock* clock = nullptr;
  net::SocketConnector connect;
};

// The task body. Run it where its steps are serialised (a strand, or a task
// started with runtime::spawn_with_handle): it abandons a connection attempt
// from its own executor.
boost::asio::awaitable<void> run(StreamTask task, StreamDeps deps);

}  // namespace tessaril::stream
