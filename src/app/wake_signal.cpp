#include "app/wake_signal.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace tessaril::app {

void WakeSignal::fire() {
  std::vector<runtime::Sender<bool>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) w.try_send(true);
}

boost::asio::awaitable<void> WakeSignal::wait() {
  auto [tx, rx] = runtime::make_channel<bool>(co_await boost::asio::this_coro::executor, 1);
  {
    std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [](const runtime::Sender<bool>& w) { return w.is_closed(); });
    waiters_.push_back(std::move(tx));
  }
  co_await rx.receive();
}

std::size_t WakeSignal::waiting() const {
  std::lock_guard lock(mutex_);
  return std::count_if(waiters_.begin(), waiters_.end(), [](const auto& w) { return !w.is_closed(); });
}

}  // namespace tessaril::app
