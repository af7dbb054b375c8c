#pragma once
// Bringing the recorder in line with what changed outside it: who is signed
// in, and what the settings allow.
#include "recorder/state/core.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace tessaril::recorder {

inline constexpr std::chrono::seconds sign_in_recheck_delay{30};

// Whether a sign-in token is stored: the slot's read lock for the look only,
// and no copy of the token.
inline bool has_token(const app::TokenSlot& slot) { return slot.has_token(); }

// Asks the service who the stored token belongs to and shows it; a refused
// token signs out, an unanswered check is repeated 30 s later.
boost::asio::awaitable<void> check_sign_in(RecorderCore& core);

// Copies the settings the pages need into the status and lets go of the
// waiting and the lobby microphone that the settings no longer allow.
void forget_waiting(RecorderCore& core);

}  // namespace tessaril::recorder
