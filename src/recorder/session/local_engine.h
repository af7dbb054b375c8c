#pragma once
// The live transcript written on this computer for a session: started by the
// session start when the live transcript is on, the processor can run the
// speech engine and the light model is ready; stopped with the session.
#include "app/live_line.h"
#include "app/settings.h"
#include "audio/local_inputs.h"
#include "recorder/state/core.h"
#include "runtime/unbounded_channel.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tessaril::recorder {

// How long the start waits for the account's transcription language.
inline constexpr std::chrono::seconds account_lookup_limit{2};

// A started engine and the receiving end of its lines.
struct LocalTranscript {
  std::shared_ptr<local_asr::engine::LocalEngine> engine;
  runtime::UnboundedReceiver<live::LiveEvent> lines;
  audio::LocalInputs inputs;  // a copy of the engine's, for the pump (the engine's stop closes its own)
};

// The engine for a session opening on `portal` with `token`, or none (the
// service's live transcript serves then). Looks the account's language up
// first (2 s at most, else the one known before), chooses the language, and
// starts the engine on the blocking pool.
boost::asio::awaitable<std::optional<LocalTranscript>> start_local_engine(RecorderCore& core,
                                                                         const app::Settings& settings,
                                                                         const std::string& portal,
                                                                         const std::string& token);

// Stops the engine on the blocking pool (its last lines still come) and lets it go; not awaited.
void stop_local_engine_async(RecorderCore& core, std::shared_ptr<local_asr::engine::LocalEngine> engine);
// The same, awaited: once it returns the engine has written its last line
// (or its workers ran out of time). A failure of the stop is given up.
boost::asio::awaitable<void> stop_local_engine(RecorderCore& core,
                                               std::shared_ptr<local_asr::engine::LocalEngine> engine);

}  // namespace tessaril::recorder
