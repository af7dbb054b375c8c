#pragma once
// The service's live transcript of a session: a socket of its own that gives
// final lines, the line still being spoken and the end of it, with a catch-up
// of the transcript so far after every connection. Reconnects with growing
// delays until its stop signal rises.
#include "app/live_line.h"
#include "runtime/clock.h"
#include "runtime/json_fwd.h"
#include "runtime/unbounded_channel.h"
#include "runtime/watch.h"
#include "service/api/api.h"
#include "service/net/websocket.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::live {

// The line of a "chunk_received" event from its data and its trimmed content:
// none when the content is empty.
std::optional<LiveLine> chunk_line(const json::Json& data, std::string_view content);
// The line of a "transcript_interim" event from its data and its trimmed text.
std::optional<LiveLine> interim_line(const json::Json& data, std::string_view text);

// The event that one text message of the live socket carries, if any.
std::optional<LiveEvent> read_live_message(std::string_view text);

struct LiveTask {
  std::string url;  // "{ws origin}/ws/meeting/{session_id}"
  std::string token;
  api::Api api;
  std::string session_id;
  runtime::UnboundedSender<LiveEvent> events;
  runtime::WatchReceiver<bool> stop;
};

struct LiveDeps {
  runtime::Clock* clock = nullptr;
  net::SocketConnector connect;
};

// The task body; ends on a true stop signal, on close 4001 or 4003, or when
// the recorder's side of the event channel is gone.
boost::asio::awaitable<void> run(LiveTask task, LiveDeps deps);

}  // namespace tessaril::live
