#pragma once
// A task started with a handle: its owner can wait for it to end, with a time
// limit on an injectable clock, and abort it. An abort ends the task where it
// waits: the operation it awaits is cancelled and its next wait throws, so
// the coroutine unwinds and lets everything go. Like `spawn`, an exception
// escaping the task logs "panic: {what}" (an abort is not a panic).
//
// The task runs on a strand of the given executor, so the abort never races
// the task's own steps.
#include "runtime/clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace tessaril::runtime {

namespace detail {
struct TaskState;
}

class TaskHandle {
 public:
  TaskHandle() = default;
  // True once the task has ended (by itself, by an exception or by an abort).
  bool finished() const;
  // Waits until the task has ended or `limit` has passed on `clock`; true when it ended.
  boost::asio::awaitable<bool> wait_for(Clock& clock, std::chrono::nanoseconds limit) const;
  // Asks the task to end where it waits; returns at once.
  void abort() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> state_;
  friend TaskHandle spawn_with_handle(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task);
};

// Starts `task` and gives its handle. Letting the handle go leaves the task running.
TaskHandle spawn_with_handle(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task);

}  // namespace tessaril::runtime
