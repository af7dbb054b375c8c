#include "recorder/calls/call_tracking.h"

#include "app/app_state.h"
#include "recorder/calls/call_status.h"
#include "runtime/failure.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace tessaril::recorder {

boost::asio::awaitable<detect::CallScan> detect_calls(RecorderCore& core, std::vector<std::string> watch) {
  auto detector = std::move(core.detection.detector);
  if (!detector) co_return detect::CallScan::empty(std::move(watch));
  auto exceptions = app::settings::snapshot(core.shared.settings).exceptions;
  using Pass = std::pair<std::unique_ptr<detect::CallDetector>, detect::CallScan>;
  std::exception_ptr failure;
  std::optional<Pass> done;
  try {
    auto pass = [detector = std::move(detector), watch, exceptions = std::move(exceptions)]() mutable {
      auto scan = detect::scan_calls(*detector, watch, exceptions);
      return Pass{std::move(detector), std::move(scan)};
    };
    auto passing = runtime::run_blocking(core.needs.blocking, std::move(pass));
    done = co_await std::move(passing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log::get("recorder")->warn("call probe failed: {}", runtime::failure_text(failure));
    core.detection.detector = core.needs.make_detector ? core.needs.make_detector() : nullptr;
    co_return detect::CallScan::empty(std::move(watch));
  }
  // A detector put in the slot meanwhile gives way to the one that ran.
  core.detection.detector = std::move(done->first);
  co_return std::move(done->second);
}

void mark_call_end(RecorderCore& core, const detect::CallScan& scan) {
  const auto now = core.needs.clock.now();
  core.detection.last_scan_at = now;
  if (core.session || !scan.calls.empty() || !scan.browser_uses.empty() || !scan.mic_apps.empty()) {
    core.detection.last_call_seen_at = now;
  }
}

void hold_call(RecorderCore& core, std::optional<CallKey> call, runtime::WallTime since) {
  if (call) core.waiting.record.reset();
  std::optional<detect::CallApp> previous;
  if (core.detection.held) previous = core.detection.held->app;
  std::optional<detect::CallApp> held;
  if (call) {
    held = call->app;
    core.detection.held = HeldRecord{call->app, std::move(call), core.needs.clock.now(), std::nullopt, since};
  } else {
    core.detection.held.reset();
  }
  (void)save_held_app(core.shared, previous, held);  // false: the same app as before, nothing to save
}

std::optional<app::WaitingInfo> waiting_view(const std::optional<WaitingRecord>& record, runtime::MonoTime now) {
  if (!record) return std::nullopt;
  app::WaitingInfo view;
  view.code = record->code;
  view.message = record->message;
  if (record->retry_at > now) {
    view.retry_in = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(record->retry_at - now).count());
  }
  view.notetaker_session = record->notetaker_session;
  view.listening = record->lobby != nullptr;
  return view;
}

void set_waiting_view(app::AppState& shared, std::optional<app::WaitingInfo> view) {
  shared.status.with([&](app::DesktopState& s) { s.waiting = std::move(view); });
}

void refresh_waiting_view(RecorderCore& core) {
  set_waiting_view(core.shared, waiting_view(core.waiting.record, core.needs.clock.now()));
}

}  // namespace tessaril::recorder
