#pragma once
// The recorder's side of call detection: the detector it keeps between
// passes and one pass with it, the two time stamps the after-call rules read,
// the call it leaves alone until it is over, and the waiting call as the
// pages see it. All run on the recorder task.
#include "app/desktop_state.h"
#include "detect/scan.h"
#include "recorder/state/core.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tessaril::recorder {

// One detection pass with the recorder's detector, on the blocking pool, with
// `watch` and the exceptions of a fresh settings copy. The slot is empty
// while the pass runs and gets the detector back afterwards. A pass that
// fails logs a warning and leaves a fresh detector; it and a pass without a
// detector give the empty scan of `watch`.
boost::asio::awaitable<detect::CallScan> detect_calls(RecorderCore& core, std::vector<std::string> watch);

// After every pass: the pass's time stamp becomes now, and the last call
// activity too when a session runs or the scan saw calls, browsers holding
// the microphone or call programs holding it.
void mark_call_end(RecorderCore& core, const detect::CallScan& scan);

// Leaves `call` alone until it is over (none: nothing is held); `since` is
// the call's start, kept from the record the call came from. Holding a call
// forgets the waiting call. The held app goes to state.json and the status
// when it changed.
void hold_call(RecorderCore& core, std::optional<CallKey> call, runtime::WallTime since = {});

// The waiting call as the pages see it at `now`: `retry_in` the whole seconds
// until the next ask (0 once it has come), `listening` while its audio is held.
std::optional<app::WaitingInfo> waiting_view(const std::optional<WaitingRecord>& record, runtime::MonoTime now);
void set_waiting_view(app::AppState& shared, std::optional<app::WaitingInfo> view);
// Stores the waiting call's view as it is now; the caller publishes.
void refresh_waiting_view(RecorderCore& core);

}  // namespace tessaril::recorder
