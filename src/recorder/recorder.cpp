#include "recorder/recorder.h"

#include "recorder/loop.h"
#include "recorder/notetaker_requests.h"
#include "recorder/session.h"
#include "recorder/routines.h"
#include "recorder/tick.h"
#include "recorder/unbuilt.h"
#include "recorder/waiting_calls.h"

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
  UnbuiltRoutines unbuilt;  // the routines of this build, for as long as the task runs
  LiveSessions sessions;
  AutomaticTick detection;
  LiveNotetaker notetaker;
  LiveWaitingCalls waiting(needs.process);
  const auto u = unbuilt.routines(detection, notetaker, waiting);
  const Routines routines = needs.sessions ? Routines{detection,   sessions,        sessions,  sessions,
                                                      notetaker,   u.updates,       u.screen_moments,
                                                      u.reports,   u.waiting_calls, u.card}
                                           : u;
  auto running = run_with(std::move(needs), routines, shared, std::move(requests));
  co_await std::move(running);  // named: the co_await rule
}

}  // namespace tessaril::recorder
