#pragma once
// The call that waits to record, as the status shows it, and the renewal of
// its record when the signed-in account changes.
#include "recorder/state/core.h"
#include "recorder/state/routines.h"

namespace tessaril::recorder {

// The waiting phase with the waiting call's app and view, or idle when no
// call waits; no `via`, title or start countdown; then the `notetaker` key.
void show_waiting(RecorderCore& core);

// Forgets the waiting record's notetaker session and hand-over pair, lets its
// held audio go and gives it a new number, so an answer for the old one no
// longer matches.
void renew_waiting(app::ProcessWide& process, WaitingRecord& waiting);

// The routines above as the recorder's waiting-call routines.
class WaitingCallsRoutine final : public WaitingCalls {
 public:
  explicit WaitingCallsRoutine(app::ProcessWide& process) : process_(process) {}
  void show_waiting(RecorderCore& core) override { recorder::show_waiting(core); }
  bool apply_notetaker_answer(RecorderCore& core) override;
  void renew_waiting(WaitingRecord& waiting) override { recorder::renew_waiting(process_, waiting); }

 private:
  app::ProcessWide& process_;
};

}  // namespace tessaril::recorder
