#pragma once
// Injectable clocks. Every wait in the program (timers, sleeps between
// retries, intervals) waits on a Clock, so tests move time with ManualClock
// instead of sleeping.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaril::runtime {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// What a plain thread (outside the asynchronous runtime: the pump, the audio
// thread, a worker) blocks on: other threads change what it waits for under
// `mutex`, then notify `changed`. Shared, so a clock may still wake it after
// its wait has ended.
struct ThreadWaitPoint {
  std::mutex mutex;
  std::condition_variable changed;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;       // monotonic time
  virtual WallTime wall_now() const = 0;  // wall-clock time

  // Blocks a plain thread that holds `lock` (on point->mutex) until
  // point->changed is notified or `deadline` has passed on this clock; it may
  // also return early, so callers check their condition in a loop (see
  // thread_wait.h). Never called on a runtime worker.
  virtual void block_until(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadWaitPoint>& point,
                           MonoTime deadline);

  // Completes once `deadline` has passed, or with operation_aborted when the
  // handler's cancellation slot is triggered. The handler runs on its
  // associated executor (`handler_executor`).
  template <typename Token>
  auto async_wait_until(MonoTime deadline, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, deadline](auto handler) {
          boost::asio::any_io_executor ex =
              boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          start_wait(deadline, std::move(ex), WaitHandler(std::move(handler)));
        },
        token);
  }

 protected:
  virtual void start_wait(MonoTime deadline, boost::asio::any_io_executor handler_executor, WaitHandler handler) = 0;
};

// The real clocks: steady_clock and system_clock; waits run on asio timers of
// the given executor (the runtime's), and complete on the waiter's own executor.
class SystemClock final : public Clock {
 public:
  explicit SystemClock(boost::asio::any_io_executor timers);
  MonoTime now() const override;
  WallTime wall_now() const override;

 protected:
  void start_wait(MonoTime deadline, boost::asio::any_io_executor handler_executor, WaitHandler handler) override;

 private:
  boost::asio::any_io_executor timers_;
};

// A clock that moves only when told. Waits complete when `advance` passes
// their deadline, in deadline order; the wall clock moves along. Plain threads
// blocked on it wake when `advance` passes their deadline.
class ManualClock final : public Clock {
 public:
  ManualClock();
  MonoTime now() const override;
  WallTime wall_now() const override;
  void advance(std::chrono::nanoseconds by);
  void set_wall(WallTime wall);
  std::size_t pending_waits() const;   // asynchronous waits and blocked threads
  std::size_t blocked_threads() const;  // plain threads blocked on this clock
  std::vector<MonoTime> blocked_deadlines() const;  // theirs, earliest first
  void block_until(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadWaitPoint>& point,
                   MonoTime deadline) override;

 protected:
  void start_wait(MonoTime deadline, boost::asio::any_io_executor handler_executor, WaitHandler handler) override;

 private:
  mutable std::mutex mutex_;
  MonoTime now_;
  WallTime wall_;
  std::uint64_t next_id_ = 0;
  std::multimap<MonoTime, std::uint64_t> order_;
  struct Pending {
    boost::asio::any_io_executor executor;
    WaitHandler handler;
  };
  std::map<std::uint64_t, Pending> waiters_;
  std::multimap<MonoTime, std::shared_ptr<ThreadWaitPoint>> blocked_;
  void complete(std::uint64_t id, boost::system::error_code ec);
};

// Awaitable forms; a cancelled wait ends quietly (no exception).
boost::asio::awaitable<void> sleep_until(Clock& clock, MonoTime deadline);
boost::asio::awaitable<void> sleep_for(Clock& clock, std::chrono::nanoseconds duration);

// A repeating tick. The first tick is due at once; a tick taken late makes the
// next one due a full period after it was taken (it delays, never bursts).
class Interval {
 public:
  Interval(Clock& clock, std::chrono::nanoseconds period);
  boost::asio::awaitable<void> tick();
  MonoTime next_deadline() const { return next_; }
  void reset();  // next tick a full period from now

 private:
  Clock& clock_;
  std::chrono::nanoseconds period_;
  MonoTime next_;
};

}  // namespace tessaril::runtime
