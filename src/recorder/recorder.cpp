#include "recorder/recorder.h"

#include "recorder/calls/after_call_card.h"
#include "recorder/loop.h"
#include "recorder/report_notifications.h"
#include "recorder/screen_moment.h"
#include "recorder/notetaker_requests.h"
#include "recorder/session/hand_start.h"
#include "recorder/session/session.h"
#include "recorder/state/routines.h"
#include "recorder/tick.h"
#include "recorder/update_requests.h"
#include "recorder/calls/waiting_calls.h"
#include "recorder/session/without_sessions.h"

namespace tessaril::recorder {
namespace {

// The loop reaches the tick through its seam, so the loop's timing can be
// tested with a tick of its own.
class AutomaticTick final : public DetectionTick {
 public:
  boost::asio::awaitable<void> tick(RecorderCore& core) override { return recorder::tick(core); }
};

}  // namespace

boost::asio::awaitable<void> run(RecorderNeeds needs, app::AppState& shared,
                                 runtime::Receiver<RecorderRequest> requests) {
  // The routines of this build, for as long as the task runs.
  SessionRoutines sessions;
  StartByHandRoutine hand_start;
  WithoutSessions without_sessions;
  AutomaticTick detection;
  NotetakerRequestsRoutine notetaker;
  WaitingCallsRoutine waiting(needs.process);
  UpdateRequestsRoutine updates;
  ScreenMomentsRoutine moments;
  ReportNotificationsRoutine reports;
  AfterCallCardRoutine card;
  SessionStart& start = needs.sessions ? static_cast<SessionStart&>(sessions) : without_sessions;
  SessionStop& stop = needs.sessions ? static_cast<SessionStop&>(sessions) : without_sessions;
  StartByHand& by_hand = needs.sessions ? static_cast<StartByHand&>(hand_start) : without_sessions;
  const Routines routines{detection, start,   stop,    by_hand, notetaker,
                          updates,   moments, reports, waiting, card};
  auto running = run_with(std::move(needs), routines, shared, std::move(requests));
  co_await std::move(running);  // named: the co_await rule
}

}  // namespace tessaril::recorder
