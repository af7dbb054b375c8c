#include "runtime/clock.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <typeinfo>
#include <vector>

namespace tessaril::runtime {

namespace asio = boost::asio;

void Clock::block_until(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadWaitPoint>& point,
                        MonoTime deadline) {
  point->changed.wait_until(lock, deadline);
}

MonoTime SystemClock::now() const { return std::chrono::steady_clock::now(); }
WallTime SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

SystemClock::SystemClock(asio::any_io_executor timers) : timers_(std::move(timers)) {}

void SystemClock::start_wait(MonoTime deadline, asio::any_io_executor, WaitHandler handler) {
  auto timer = std::make_shared<asio::steady_timer>(timers_, deadline);
  auto& t = *timer;
  t.async_wait(asio::consign(std::move(handler), std::move(timer)));
}

ManualClock::ManualClock()
    : now_(MonoTime{} + std::chrono::hours(1000)),
      wall_(WallTime{} + std::chrono::seconds(1'780'000'000)) {}

MonoTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::size_t ManualClock::pending_waits() const {
  std::lock_guard lock(mutex_);
  return waiters_.size() + blocked_.size();
}

std::size_t ManualClock::blocked_threads() const {
  std::lock_guard lock(mutex_);
  return blocked_.size();
}

std::vector<MonoTime> ManualClock::blocked_deadlines() const {
  std::lock_guard lock(mutex_);
  std::vector<MonoTime> out;
  for (const auto& [deadline, point] : blocked_) out.push_back(deadline);
  return out;
}

void ManualClock::block_until(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadWaitPoint>& point,
                              MonoTime deadline) {
  std::multimap<MonoTime, std::shared_ptr<ThreadWaitPoint>>::iterator entry;
  {
    std::lock_guard clock_lock(mutex_);
    if (deadline <= now_) return;
    entry = blocked_.emplace(deadline, point);
  }
  // `advance` takes point->mutex before it notifies, and this thread holds it
  // from the check above until the wait releases it: no wake-up is lost.
  point->changed.wait(lock);
  std::lock_guard clock_lock(mutex_);
  blocked_.erase(entry);
}

namespace {

// A handler bound to an executor runs there; one bound to none runs at once
// in the thread that completes it, as the system clock's timers' thread runs
// it (such a handler does only what any thread may: the channel's bell).
void run_on(const asio::any_io_executor& ex, WaitHandler handler, boost::system::error_code ec) {
  if (ex.target_type() == typeid(asio::system_executor)) {
    std::move(handler)(ec);
    return;
  }
  asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
}

}  // namespace

void ManualClock::complete(std::uint64_t id, boost::system::error_code ec) {
  std::unique_lock lock(mutex_);
  auto it = waiters_.find(id);
  if (it == waiters_.end()) return;
  auto pending = std::move(it->second);
  waiters_.erase(it);
  for (auto o = order_.begin(); o != order_.end(); ++o) {
    if (o->second == id) { order_.erase(o); break; }
  }
  lock.unlock();
  run_on(pending.executor, std::move(pending.handler), ec);
}

void ManualClock::start_wait(MonoTime deadline, asio::any_io_executor ex, WaitHandler handler) {
  std::unique_lock lock(mutex_);
  if (deadline <= now_) {
    lock.unlock();
    asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
    return;
  }
  const auto id = next_id_++;
  auto slot = asio::get_associated_cancellation_slot(handler);
  waiters_.emplace(id, Pending{std::move(ex), std::move(handler)});
  order_.emplace(deadline, id);
  lock.unlock();
  if (slot.is_connected()) {
    slot.assign([this, id](asio::cancellation_type) { complete(id, asio::error::operation_aborted); });
  }
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::vector<std::uint64_t> due;
  std::vector<std::shared_ptr<ThreadWaitPoint>> woken;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
    for (auto it = order_.begin(); it != order_.end() && it->first <= now_; ++it) due.push_back(it->second);
    for (auto it = blocked_.begin(); it != blocked_.end() && it->first <= now_; ++it) woken.push_back(it->second);
  }
  for (auto& point : woken) {
    std::lock_guard lock(point->mutex);
    point->changed.notify_all();
  }
  for (auto id : due) complete(id, {});
}

asio::awaitable<void> sleep_until(Clock& clock, MonoTime deadline) {
  co_await clock.async_wait_until(deadline, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> sleep_for(Clock& clock, std::chrono::nanoseconds duration) {
  co_await sleep_until(clock, clock.now() + duration);
}

Interval::Interval(Clock& clock, std::chrono::nanoseconds period)
    : clock_(clock), period_(period), next_(clock.now()) {}

void Interval::reset() { next_ = clock_.now() + period_; }

asio::awaitable<void> Interval::tick() {
  const auto deadline = next_;
  if (clock_.now() < deadline) {
    auto [ec] = co_await clock_.async_wait_until(deadline, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // cancelled: the tick stays due at the same deadline
  }
  const auto taken = clock_.now();
  // On time: keep the cadence. Late: the next tick is a full period after this one.
  next_ = taken > deadline ? taken + period_ : deadline + period_;
}

}  // namespace tessaril::runtime
