#pragma once
// A wake-up signal: `fire` wakes every task waiting at that moment; a fire
// with nobody waiting is not kept.
#include "runtime/channel.h"

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <vector>

namespace tessaril::app {

class WakeSignal {
 public:
  void fire();
  // Ends at the next fire (or quietly, when the wait is cancelled).
  boost::asio::awaitable<void> wait();
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::vector<runtime::Sender<bool>> waiters_;  // closed once their wait ended
};

}  // namespace tessaril::app
