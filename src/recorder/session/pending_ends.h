#pragma once
// Meeting ends that the service has not been told yet (state.json's pending
// ends) are told later: every 30 s, entries 48 hours old go, then each other
// entry is sent again. An end the service takes is removed and reported to the
// recorder; an end it refuses for good is given up; an end that found no
// network, no sign-in, or a busy or failing service (408, 429, 5xx) stays.
//
// The token goes only to the current portal origin, so an entry stored under
// another origin waits (until its origin is the portal again, or the prune).
#include "recorder/state/request.h"
#include "runtime/channel.h"
#include "service/net/net_context.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace tessaril::app {
class AppState;
}

namespace tessaril::recorder {

inline constexpr std::chrono::seconds pending_ends_period{30};

struct PendingEndsNeeds {
  app::AppState& shared;  // the settings, state.json's record and the token
  net::NetContext net;    // its clock times the rounds
  runtime::Sender<RecorderRequest> requests;
};

// Whether a refused end is worth another try: the service was busy or failing.
bool refusal_is_passing(std::uint16_t status);

// One round at the clock's current time.
boost::asio::awaitable<void> settle_pending_ends(const PendingEndsNeeds& needs);
// A round at once, then one every 30 s for the whole run.
boost::asio::awaitable<void> pending_ends_worker(PendingEndsNeeds needs);

}  // namespace tessaril::recorder
