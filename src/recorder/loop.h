#pragma once
// The recorder task's loop: its start-up, the fair turns over the request
// channel and the two intervals, and the 250 ms refresh of a running session.
#include "recorder/state/core.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace tessaril::recorder {

inline constexpr std::chrono::milliseconds detection_period{1500};
inline constexpr std::chrono::milliseconds refresh_period{250};
inline constexpr std::chrono::seconds route_check_period{5};
inline constexpr float heard_level = 0.01f;  // a peak above it counts as sound
inline constexpr std::uint32_t capture_restart_limit = 2;

// The task body with the routines given (recorder::run gives this build's).
boost::asio::awaitable<void> run_with(RecorderNeeds needs, Routines routines, app::AppState& shared,
                                      runtime::Receiver<RecorderRequest> requests);

// The 250 ms refresh: the floating bar out of the way, and with a session the
// stop arm, device trouble, the microphone and route follow-up, the levels and
// the quiet end.
boost::asio::awaitable<void> refresh(RecorderCore& core);

// `minutes` × 60, saturating.
std::uint64_t quiet_end_seconds(std::uint64_t minutes);

}  // namespace tessaril::recorder
