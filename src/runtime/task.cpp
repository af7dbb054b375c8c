#include "runtime/task.h"

#include "runtime/log.h"
#include "runtime/unbounded_channel.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <mutex>
#include <vector>

namespace tessaril::runtime {

namespace asio = boost::asio;

namespace detail {
struct TaskState {
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // touched only on the strand
  std::mutex mutex;
  bool finished = false;
  // One per waiting owner; dropping them all tells each waiter the task ended.
  std::vector<UnboundedSender<char>> waiters;

  explicit TaskState(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}

  void end() {
    std::vector<UnboundedSender<char>> gone;
    {
      std::lock_guard lock(mutex);
      finished = true;
      gone.swap(waiters);
    }
  }
};
}  // namespace detail

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

asio::awaitable<bool> TaskHandle::wait_for(Clock& clock, std::chrono::nanoseconds limit) const {
  if (!state_) co_return true;
  auto [tx, rx] = make_unbounded_channel<char>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) co_return true;
    state_->waiters.push_back(std::move(tx));
  }
  const auto deadline = clock.now() + limit;
  // Both run as coroutines here, so they complete where this one runs.
  auto ex = co_await asio::this_coro::executor;
  auto ended = [](UnboundedReceiver<char>* rx) -> asio::awaitable<void> { co_await rx->receive(); };
  auto passes = [](Clock* clock, MonoTime deadline) -> asio::awaitable<void> {
    co_await clock->async_wait_until(deadline, asio::use_awaitable);
  };
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, ended(&rx), asio::deferred),
                                                       asio::co_spawn(ex, passes(&clock, deadline), asio::deferred));
  auto wait = group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
  auto [order, ended_error, timer_error] = co_await std::move(wait);
  (void)order;
  (void)timer_error;  // the limit passing is told by the channel not having ended
  if (!ended_error) co_return true;  // the channel ended: the task is over
  co_return finished();
}

void TaskHandle::abort() const {
  if (!state_) return;
  asio::post(state_->strand, [s = state_] {
    // The end is marked on the strand too: a signal after it would reach nothing.
    {
      std::lock_guard lock(s->mutex);
      if (s->finished) return;
    }
    s->signal.emit(asio::cancellation_type::all);
  });
}

TaskHandle spawn_with_handle(asio::any_io_executor executor, asio::awaitable<void> task) {
  auto state = std::make_shared<detail::TaskState>(std::move(executor));
  auto done = [state](std::exception_ptr error) {
    state->end();
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) return;  // aborted by its owner
      log::get()->error("panic: {}", e.what());
    } catch (const std::exception& e) {
      log::get()->error("panic: {}", e.what());
    } catch (...) {
      log::get()->error("panic: a task ended with an exception of unknown type");
    }
  };
  // Started on the strand, so the signal's slot is bound there before any abort can be posted.
  asio::post(state->strand, [state, task = std::move(task), done = std::move(done)]() mutable {
    asio::co_spawn(state->strand, std::move(task), asio::bind_cancellation_slot(state->signal.slot(), std::move(done)));
  });
  return TaskHandle(state);
}

}  // namespace tessaril::runtime
