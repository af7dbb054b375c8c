#pragma once
// Waits for a condition that another thread or process makes true, polling it
// every few milliseconds; false when it did not come true within the limit.
#include <chrono>
#include <thread>

namespace tessaril::test {

template <typename Fn>
bool eventually(Fn done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tessaril::test
