#include "recorder/calls/waiting_calls.h"

#include "app/process_wide.h"
#include "recorder/calls/call_tracking.h"
#include "recorder/calls/notetaker.h"

namespace tessaril::recorder {

void show_waiting(RecorderCore& core) {
  const auto& record = core.waiting.record;
  auto view = waiting_view(record, core.needs.clock.now());
  core.shared.status.with([&](app::DesktopState& s) {
    s.phase = record ? app::RecorderPhase::waiting : app::RecorderPhase::idle;
    s.app = record ? std::optional(record->call.app) : std::nullopt;
    s.waiting = std::move(view);
    s.via.reset();
    s.title.reset();
    s.starts_in.reset();
  });
  // Whether the `notetaker` key changed is not needed here: this function has
  // just rewritten the phase and the waiting view anyway, and every caller
  // publishes the snapshot after it.
  (void)recorder::apply_notetaker_answer(core);
}

void renew_waiting(app::ProcessWide& process, WaitingRecord& waiting) {
  waiting.notetaker_session.reset();
  waiting.handover.reset();
  waiting.lobby.reset();
  waiting.number = process.next_number();
}

bool WaitingCallsRoutine::apply_notetaker_answer(RecorderCore& core) { return recorder::apply_notetaker_answer(core); }

}  // namespace tessaril::recorder
