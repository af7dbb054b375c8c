#pragma once
// Recording sessions: the start (the service's answer, the capture, the
// audio stream and the transcript sources) and the stop with the meeting's
// end, as the recorder's routines. The start by hand is recorder/session/hand_start.h.
#include "recorder/state/core.h"
#include "recorder/state/routines.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace tessaril::recorder {

class SessionRoutines final : public SessionStart, public SessionStop {
 public:
  boost::asio::awaitable<std::optional<std::string>> start_session(RecorderCore& core, std::optional<CallToRecord> call,
                                                                  std::optional<std::string> hand_title,
                                                                  StartOrigin origin) override;
  boost::asio::awaitable<void> stop_session(RecorderCore& core, std::optional<EndNotice> notice) override;
};

// The call a start by hand records: the waiting call, else the detected
// call, else the held call, else none.
std::optional<CallToRecord> call_for_hand_start(const RecorderCore& core);

// What state.json's active call is refreshed from.
app::local_state::RunningSession running_of(const RecordingSession& session, runtime::WallTime call_started);

// The session's call as the start's decisions read it.
TrackedCall tracked_call(const CallToRecord& call);

}  // namespace tessaril::recorder
