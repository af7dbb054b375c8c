#pragma once
// A value under its own mutex. Holders lock it only to read, change or copy
// the value, never across file, network, window or event work.
#include <mutex>
#include <utility>

namespace tessaril::app {

template <typename T>
class Guarded {
 public:
  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Runs `fn(value)` under the lock and gives its result.
  template <typename Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }
  template <typename Fn>
  decltype(auto) with(Fn&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace tessaril::app
