#pragma once
// Where the program's clock keeps its timers: a context and thread of their
// own ("tessaril-timers"). A deadline that passes wakes this thread, which
// hands the waiting task to one worker; a timer among the tasks would wake
// the worker watching the sockets, which wakes another to watch them while
// it runs the task, on every tick.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace tessaril::runtime {

class TimerThread {
 public:
  TimerThread();
  ~TimerThread() { stop(); }
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;
  // For a SystemClock: its timers complete on this thread.
  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  // Pending timers are dropped with their tasks (the runtime ends next).
  void stop();

 private:
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tessaril::runtime
