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

// Starts the pump that cuts `rings` into blocks for `blocks` and for the local
// engine's `inputs` (none: no local engine); the text for the user when its
// thread does not start.
runtime::Result<audio::PumpHandle> start_pump(RecorderCore& core, std::shared_ptr<audio::SampleRings> rings,
                                              std::shared_ptr<audio::LocalInputsSlot> inputs,
                                              runtime::Sender<audio::AudioBlock> blocks);

}  // namespace tessaril::recorder
