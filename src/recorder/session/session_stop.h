#pragma once
// Ending the running session, from a request, the refresh or a socket verdict.
#include "recorder/state/core.h"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace tessaril::recorder {

// Stops the running session (nothing when none runs), then ends the program
// with code 0 when Quit was asked.
boost::asio::awaitable<void> stop_session(RecorderCore& core, std::optional<EndNotice> notice);

// Forgets the record shortcut's pending stop and clears `stop_armed`.
void clear_stop_arm(RecorderCore& core);

}  // namespace tessaril::recorder
