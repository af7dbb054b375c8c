#include "recorder/session/microphone.h"

#include "runtime/log.h"
#include "runtime/runtime.h"

#include <exception>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

// The capture's start on the blocking pool; `thread_failed` when the blocking
// work itself did not finish normally.
struct StartOutcome {
  runtime::Result<std::unique_ptr<AudioEngine>> result;
  bool thread_failed = false;
};

asio::awaitable<StartOutcome> start_capture(RecorderCore& core, Route route,
                                            std::shared_ptr<audio::SampleRings> rings) {
  auto& audio = core.needs.audio;
  std::string failure;
  try {
    auto start = [&audio, route = std::move(route), rings = std::move(rings)]() mutable {
      return audio.start(route, std::move(rings));
    };
    auto result = co_await runtime::run_blocking(core.needs.blocking, std::move(start));
    co_return StartOutcome{std::move(result), false};
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "the task ended with an unknown failure";
  }
  co_return StartOutcome{tl::unexpected("The audio thread failed: " + failure), true};
}

}  // namespace

asio::awaitable<Route> read_route(RecorderCore& core, std::string choice, std::optional<detect::CallApp> app) {
  auto& audio = core.needs.audio;
  try {
    auto read = [&audio, choice = std::move(choice), app] { return audio.read_route(choice, app); };
    co_return co_await runtime::run_blocking(core.needs.blocking, std::move(read));
  } catch (...) {
    // A route that cannot be read names no device; absent names change nothing.
  }
  co_return Route{};
}

asio::awaitable<runtime::Result<OpenedMicrophone>> open_microphone(
    RecorderCore& core, Route route, std::shared_ptr<audio::SampleRings> rings, std::string choice,
    std::optional<detect::CallApp> app) {
  const bool fallback_allowed = !choice.empty() && route.input == choice;
  auto first = co_await start_capture(core, route, rings);
  if (first.result) co_return OpenedMicrophone{std::move(*first.result), false, std::move(route)};
  if (first.thread_failed || !fallback_allowed) co_return tl::unexpected(std::move(first.result.error()));

  log::get("recorder")->warn("the chosen microphone did not open ({}); recording the call's instead",
                             first.result.error());
  auto call_route = co_await read_route(core, std::string(), app);
  auto second = co_await start_capture(core, call_route, std::move(rings));
  if (second.result) co_return OpenedMicrophone{std::move(*second.result), true, std::move(call_route)};
  co_return tl::unexpected(std::move(second.result.error()));
}

runtime::Result<audio::PumpHandle> start_pump(RecorderCore& core, std::shared_ptr<audio::SampleRings> rings,
                                              std::shared_ptr<audio::LocalInputsSlot> inputs,
                                              runtime::Sender<audio::AudioBlock> blocks) {
  audio::PumpInputs pumped{std::make_shared<audio::PumpStop>(), std::move(rings), std::move(inputs), std::move(blocks)};
  auto pump = audio::start_pump_thread(std::move(pumped), core.needs.clock);
  if (!pump) return tl::unexpected("The audio pump did not start: " + pump.error());
  return std::move(*pump);
}

}  // namespace tessaril::recorder
