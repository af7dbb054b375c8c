#include "bridge/detection_commands.h"

#include "app/app_state.h"
#include "app/desktop_state.h"
#include "detect/scan.h"
#include "recorder/recorder.h"
#include "runtime/runtime.h"

#include <exception>

namespace tessaril::bridge {
namespace {

namespace asio = boost::asio;

// The runtime's text for blocking work that did not end with a result.
std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the blocking task failed";
  }
}

}  // namespace

asio::awaitable<CommandResult> list_microphones(const DetectionNeeds& needs) {
  std::exception_ptr failure;
  try {
    auto list = [&needs] { return needs.microphones(); };
    auto listing = runtime::run_blocking(needs.blocking, std::move(list));
    auto names = co_await std::move(listing);
    json::Json out = json::Json::array();
    for (auto& name : names) out.push_back(std::move(name));
    co_return out;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return tl::unexpected(failure_text(failure));
}

asio::awaitable<CommandResult> probe_calls(app::AppState& state, const DetectionNeeds& needs,
                                           RecorderSender to_recorder) {
  const auto settings = app::settings::snapshot(state.settings);
  std::exception_ptr failure;
  std::vector<detect::DetectedCall> calls;
  try {
    auto pass = [&needs, watch = settings.watch, exceptions = settings.exceptions] {
      auto detector = needs.detector();
      return detect::scan_calls(*detector, watch, exceptions).calls;
    };
    auto scanning = runtime::run_blocking(needs.blocking, std::move(pass));
    calls = co_await std::move(scanning);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return tl::unexpected(failure_text(failure));

  recorder::RecorderRequest probe = recorder::request::ProbeCalls{};
  auto telling = to_recorder.send(std::move(probe));
  (void)co_await std::move(telling);  // a recorder that has ended is passed over
  json::Json rows = json::Json::array();
  for (const auto& call : calls) rows.push_back(app::detected_call_json(call));
  co_return rows;
}

void register_detection_commands(Dispatcher& dispatcher, DetectionNeeds needs, RecorderSender to_recorder) {
  auto shared = std::make_shared<DetectionNeeds>(std::move(needs));
  if (shared->microphones) {
    dispatcher.add_task("list_microphones", [shared](platform::PageCall) -> asio::awaitable<CommandResult> {
      auto listing = list_microphones(*shared);
      co_return co_await std::move(listing);
    });
  }
  dispatcher.add_task("probe_calls", [&dispatcher, shared, to_recorder](platform::PageCall) -> asio::awaitable<CommandResult> {
    auto state = dispatcher.state_arg("probe_calls");
    if (!state) co_return tl::unexpected(state.error());
    auto probing = probe_calls(**state, *shared, to_recorder);
    co_return co_await std::move(probing);
  });
}

}  // namespace tessaril::bridge
