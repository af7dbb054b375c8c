#pragma once
// Injectable clocks. Every wait in the program (timers, sleeps between
// retries, intervals) waits on a Clock, so tests move time with ManualClock
// instead of sleeping.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace tessaril::runtime {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;       // monotonic time
  virtual WallTime wall_now() const = 0;  // wall-clock time

  // Completes once `deadline` has passed, or with operation_aborted when the
  // handler's cancellation slot is triggered. The handler runs on its
  // associated executor.
  template <typename Token>
  auto async_wait_until(MonoTime deadline, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, deadline](auto handler) { start_wait(deadline, WaitHandler(std::move(handler))); },
        token);
  }

 protected:
  virtual void start_wait(MonoTime deadline, WaitHandler handler) = 0;
};

// The real clocks: steady_clock and system_clock, waits on asio timers.
class SystemClock final : public Clock {
 public:
  MonoTime now() const override;
  WallTime wall_now() const override;

 protected:
  void start_wait(MonoTime deadline, WaitHandler handler) override;
};

// A clock that moves only when told. Waits complete when `advance` passes
// their deadline, in deadline order; the wall clock moves along.
class ManualClock final : public Clock {
 public:
  ManualClock();
  MonoTime now() const override;
  WallTime wall_now() const override;
  void advance(std::chrono::nanoseconds by);
  void set_wall(WallTime wall);
  std::size_t pending_waits() const;

 protected:
  void start_wait(MonoTime deadline, WaitHandler handler) override;

 private:
  struct Waiter;
  mutable std::mutex mutex_;
  MonoTime now_;
  WallTime wall_;
  std::uint64_t next_id_ = 0;
  std::multimap<MonoTime, std::uint64_t> order_;
  std::map<std::uint64_t, WaitHandler> waiters_;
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
