#include "support/stepping_clock.h"

#include <boost/asio/post.hpp>

namespace tessaril::test {

runtime::MonoTime SteppingClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

runtime::WallTime SteppingClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::vector<std::chrono::milliseconds> SteppingClock::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

void SteppingClock::on_wait(std::function<void(std::size_t, std::chrono::milliseconds)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void SteppingClock::hold_waits_from(std::size_t index) {
  std::lock_guard lock(mutex_);
  hold_from_ = index;
}

std::size_t SteppingClock::held_waits() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void SteppingClock::drop_held_waits() {
  std::vector<runtime::WaitHandler> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(held_);
  }
}

void SteppingClock::block_until(std::unique_lock<std::mutex>&, const std::shared_ptr<runtime::ThreadWaitPoint>&,
                                runtime::MonoTime deadline) {
  std::lock_guard lock(mutex_);
  if (deadline > now_) {
    wall_ += deadline - now_;
    now_ = deadline;
  }
}

void SteppingClock::start_wait(runtime::MonoTime deadline, boost::asio::any_io_executor handler_executor,
                               runtime::WaitHandler handler) {
  std::function<void(std::size_t, std::chrono::milliseconds)> hook;
  std::size_t index;
  std::chrono::milliseconds length;
  {
    std::lock_guard lock(mutex_);
    length = deadline > now_ ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_)
                             : std::chrono::milliseconds(0);
    if (deadline > now_) {
      wall_ += deadline - now_;
      now_ = deadline;
    }
    index = waits_.size();
    waits_.push_back(length);
    hook = hook_;
  }
  if (hook) hook(index, length);
  {
    std::lock_guard lock(mutex_);
    if (index >= hold_from_) {
      held_.push_back(std::move(handler));
      return;
    }
  }
  boost::asio::post(handler_executor,
                    [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
}

}  // namespace tessaril::test
