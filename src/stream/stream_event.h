#pragma once
// What the audio stream task tells the recorder about its socket and the
// service's messages. Light on purpose: the recorder's requests carry it.
#include "app/status_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tessaril::stream {

// The socket's state is the one the status shows.
using SocketState = app::StreamState;

namespace stream_event {
// Connecting once at the start, Live after every socket that opened,
// Reconnecting before every wait between attempts.
struct State {
  SocketState state = SocketState::connecting;
  bool operator==(const State&) const = default;
};
// The service refused the recording (close 4001, 4003, 4402, or 4009 for another reason).
struct Closed {
  std::uint16_t code = 0;
  std::string text;  // for the user
  bool operator==(const Closed&) const = default;
};
struct NotetakerTookOver {
  std::string message;                    // for the user
  std::optional<std::string> session_id;  // the notetaker's session
  bool kept = true;                       // the service kept what this computer recorded
  bool operator==(const NotetakerTookOver&) const = default;
};
struct ServerError {
  std::string message;  // as the service gave it
  bool operator==(const ServerError&) const = default;
};
struct TranscriptAfterCall {
  bool operator==(const TranscriptAfterCall&) const = default;
};
struct LiveText {
  std::uint64_t remaining_seconds = 0;
  bool operator==(const LiveText&) const = default;
};
struct MinutesUsedUp {
  bool operator==(const MinutesUsedUp&) const = default;
};
struct TranscriptFinal {
  std::string text;  // trimmed, never empty
  bool operator==(const TranscriptFinal&) const = default;
};
}  // namespace stream_event

using StreamEvent =
    std::variant<stream_event::State, stream_event::Closed, stream_event::NotetakerTookOver, stream_event::ServerError,
                 stream_event::TranscriptAfterCall, stream_event::LiveText, stream_event::MinutesUsedUp,
                 stream_event::TranscriptFinal>;

}  // namespace tessaril::stream
