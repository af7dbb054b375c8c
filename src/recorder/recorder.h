#pragma once
// The recorder: the one task that owns the recording state. It takes requests
// from every surface, runs the detection tick every 1.5 s and the refresh
// every 250 ms, and publishes the status snapshot after every change.
//
// This is the recorder's one public header: the task, what it needs from
// outside (recorder/state/needs.h), the companion watchers the program plugs
// in (recorder/session/companions.h), the requests every other part sends it
// (recorder/state/request.h) and the worker that tells the service of
// meeting ends later (recorder/session/pending_ends.h).
//
//   auto [requests, receiver] = runtime::make_channel<RecorderRequest>(executor, request_capacity);
//   runtime::spawn(executor, recorder::run(needs, state, std::move(receiver)));
//   requests.try_send(request::ProbeCalls{});
#include "recorder/session/companions.h"
#include "recorder/session/pending_ends.h"
#include "recorder/state/needs.h"
#include "recorder/state/request.h"
#include "runtime/channel.h"

#include <boost/asio/awaitable.hpp>

namespace tessaril::app {
class AppState;
}

namespace tessaril::recorder {

// The task body. Returns only when the request channel is closed; a running
// session is then dropped without being stopped.
boost::asio::awaitable<void> run(RecorderNeeds needs, app::AppState& shared,
                                 runtime::Receiver<RecorderRequest> requests);

}  // namespace tessaril::recorder
