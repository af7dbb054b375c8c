#include "recorder/recorder.h"

#include "recorder/loop.h"
#include "recorder/unbuilt.h"

namespace tessaril::recorder {

boost::asio::awaitable<void> run(RecorderNeeds needs, app::AppState& shared,
                                 runtime::Receiver<RecorderRequest> requests) {
  UnbuiltRoutines unbuilt;  // the routines of this build, for as long as the task runs
  auto running = run_with(std::move(needs), unbuilt.routines(), shared, std::move(requests));
  co_await std::move(running);  // named first: the g++ 12 co_await rule
}

}  // namespace tessaril::recorder
