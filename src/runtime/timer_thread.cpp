#include "runtime/timer_thread.h"

#include <pthread.h>

namespace tessaril::runtime {

TimerThread::TimerThread() : work_(boost::asio::make_work_guard(context_)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tessaril-timers");
    context_.run();
  });
}

void TimerThread::stop() {
  work_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tessaril::runtime
