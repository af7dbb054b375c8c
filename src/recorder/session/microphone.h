#pragma once
// The session's microphone: the sound route of the call and the open capture
// with its fall-back to the call's own microphone.
#include "recorder/state/core.h"
#include "runtime/result.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tessaril::recorder {

// The sound route of the call, read on the blocking pool.
boost::asio::awaitable<Route> read_route(RecorderCore& core, std::string choice, std::optional<detect::CallApp> app);

struct OpenedMicrophone {
  std::unique_ptr<AudioEngine> engine;
  bool fell_back = false;  // the chosen microphone did not open; the call's was opened instead
  Route route;             // the route the capture opened on: the call's after a fall-back
};
// Opens the capture on the route; when the chosen microphone is present but
// does not open, opens the call's own microphone instead.
boost::asio::awaitable<runtime::Result<OpenedMicrophone>> open_microphone(
    RecorderCore& core, Route route, std::shared_ptr<audio::SampleRings> rings, std::string choice,
    std::optional<detect::CallApp> app);

}  // namespace tessaril::recorder
