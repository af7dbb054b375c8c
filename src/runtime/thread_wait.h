#pragma once
// Waiting on plain threads (the pump, the audio thread, the local engine's
// workers, the sound-session sampler): every wait with a limit waits on the
// injectable Clock, so a ManualClock's advance ends it and tests never sleep.
#include "runtime/clock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace tessaril::runtime {

// A condition that plain threads wait for: one thread changes the guarded
// state with `change`, which wakes every waiter; a waiter blocks until its
// predicate holds, with or without a deadline on a clock.
class ThreadCondition {
 public:
  // Runs `fn` under the lock, then wakes every waiting thread.
  template <typename Fn>
  decltype(auto) change(Fn&& fn) {
    std::lock_guard lock(point_->mutex);
    struct Notify {
      ThreadWaitPoint& p;
      ~Notify() { p.changed.notify_all(); }
    } notify{*point_};
    return std::forward<Fn>(fn)();
  }
  // Runs `fn` under the lock; wakes nobody.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) const {
    std::lock_guard lock(point_->mutex);
    return std::forward<Fn>(fn)();
  }
  // Blocks until `pred()` (run under the lock) holds.
  template <typename Pred>
  void wait(Pred pred) const {
    std::unique_lock lock(point_->mutex);
    point_->changed.wait(lock, pred);
  }
  // Blocks until `pred()` holds or `deadline` has passed on `clock`; gives
  // pred()'s last value.
  template <typename Pred>
  bool wait_until(Clock& clock, MonoTime deadline, Pred pred) const {
    std::unique_lock lock(point_->mutex);
    return wait_locked(lock, clock, deadline, pred);
  }
  // The same waits, then `fn` (given whether `pred()` held, for the timed
  // one) under the same hold of the lock.
  template <typename Pred, typename Fn>
  decltype(auto) wait_until_then(Clock& clock, MonoTime deadline, Pred pred, Fn&& fn) const {
    std::unique_lock lock(point_->mutex);
    const bool held = wait_locked(lock, clock, deadline, pred);
    return std::forward<Fn>(fn)(held);
  }
  template <typename Pred, typename Fn>
  decltype(auto) wait_then(Pred pred, Fn&& fn) const {
    std::unique_lock lock(point_->mutex);
    point_->changed.wait(lock, pred);
    return std::forward<Fn>(fn)();
  }

 private:
  template <typename Pred>
  bool wait_locked(std::unique_lock<std::mutex>& lock, Clock& clock, MonoTime deadline, Pred& pred) const {
    while (!pred()) {
      if (clock.now() >= deadline) return false;
      clock.block_until(lock, point_, deadline);
    }
    return true;
  }

  std::shared_ptr<ThreadWaitPoint> point_ = std::make_shared<ThreadWaitPoint>();
};

// Blocks the calling plain thread until `deadline` has passed on `clock`.
inline void block_until(Clock& clock, MonoTime deadline) {
  ThreadCondition nothing;
  nothing.wait_until(clock, deadline, [] { return false; });
}
inline void block_for(Clock& clock, std::chrono::nanoseconds duration) { block_until(clock, clock.now() + duration); }

}  // namespace tessaril::runtime
