#pragma once
// Request handling: what the recorder does with each kind of request, one at
// a time, on its own task.
#include "recorder/state/core.h"
#include "recorder/session/end_notice.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>

namespace tessaril::recorder {

inline constexpr std::chrono::seconds stop_arm_window{3};
inline constexpr const char* stop_armed_text = "Press Ctrl+Alt+Shift+R again to stop and save";
inline constexpr const char* nothing_recording_text = "Nothing is recording.";

// One request, handled to its end.
boost::asio::awaitable<void> handle_request(RecorderCore& core, RecorderRequest request);

// Answers a reply sender that is present; a requester that has gone is not told.
void reply(RecorderReply& sender, runtime::Result<> result);

enum class ShortcutDecision { start, signed_out, left_alone, arm, stop };
// The record shortcut's choice: starting or stopping leaves it alone;
// recording stops when the arm is at most 3 s old and arms otherwise; every
// other phase starts when signed in.
ShortcutDecision shortcut_decision(RecorderPhase phase, bool signed_in, std::optional<runtime::MonoTime> armed_at,
                                   runtime::MonoTime now);

}  // namespace tessaril::recorder
