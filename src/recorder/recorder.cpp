#include "recorder/recorder.h"

#include "recorder/loop.h"
#include "recorder/session.h"
#include "recorder/unbuilt.h"

namespace tessaril::recorder {

boost::asio::awaitable<void> run(RecorderNeeds needs, app::AppState& shared,
                                 runtime::Receiver<RecorderRequest> requests) {
  UnbuiltRoutines unbuilt;  // the routines of this build, for as long as the task runs
  LiveSessions sessions;
  const auto u = unbuilt.routines();
  const Routines routines = needs.sessions ? Routines{u.detection, sessions,         sessions,  sessions,
                                                      u.notetaker, u.updates,        u.screen_moments,
                                                      u.reports,   u.waiting_calls, u.card}
                                           : u;
  auto running = run_with(std::move(needs), routines, shared, std::move(requests));
  co_await std::move(running);  // named: the co_await rule
}

}  // namespace tessaril::recorder
