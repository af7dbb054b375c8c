#pragma once
// A clock whose waits end at once: each wait moves the clock's time to its
// deadline and is recorded, so a test sees every wait the code asked for
// without any time passing. A hook runs at each wait (before it ends), for a
// test that changes the world "during" the wait.
#include "runtime/clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tessaril::test {

class SteppingClock final : public runtime::Clock {
 public:
  runtime::MonoTime now() const override;
  runtime::WallTime wall_now() const override;

  // The length of every wait so far, in the order they began.
  std::vector<std::chrono::milliseconds> waits() const;
  // Called with the index of the wait (0 for the first) and its length.
  void on_wait(std::function<void(std::size_t, std::chrono::milliseconds)> hook);
  // From the wait with this index on, waits are held instead of ended: the
  // task that waits stays there until drop_held_waits, which ends it without
  // resuming it (its coroutine is unwound on its executor, which must still run).
  void hold_waits_from(std::size_t index);
  std::size_t held_waits() const;
  void drop_held_waits();
  // A plain thread's wait likewise moves the time to its deadline and ends.
  void block_until(std::unique_lock<std::mutex>& lock, const std::shared_ptr<runtime::ThreadWaitPoint>& point,
                   runtime::MonoTime deadline) override;

 protected:
  void start_wait(runtime::MonoTime deadline, boost::asio::any_io_executor handler_executor,
                  runtime::WaitHandler handler) override;

 private:
  mutable std::mutex mutex_;
  runtime::MonoTime now_{};
  runtime::WallTime wall_ = std::chrono::system_clock::now();
  std::vector<std::chrono::milliseconds> waits_;
  std::function<void(std::size_t, std::chrono::milliseconds)> hook_;
  std::size_t hold_from_ = SIZE_MAX;
  std::vector<runtime::WaitHandler> held_;
};

}  // namespace tessaril::test
