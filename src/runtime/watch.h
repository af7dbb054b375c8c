#pragma once
// A watched value. The Watch holds the current value; each set makes a new
// version of it, and a WatchReceiver awaits a version newer than the last one
// it has seen (co_await rx.changed()). A receiver sees the newest value, not
// every value: several sets between two waits count as one change.
//
// Any thread may set, read and subscribe. A wait resumes on the waiting
// task's own executor, and it can be cancelled (an awaitable operator or a
// cancellation slot), which ends it with operation_aborted. Once the Watch is
// destroyed, changed() gives false; the last value stays readable.
//
// The waiting itself lives in watch.cpp, so this header stays light.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessaril::runtime {

namespace detail {

// What the value's type does not matter to: the lock, the version and the waiting tasks.
class WatchCore {
 public:
  WatchCore();
  ~WatchCore();
  WatchCore(const WatchCore&) = delete;
  WatchCore& operator=(const WatchCore&) = delete;

  std::mutex mutex;           // guards the version, the closed mark and the value beside it
  std::uint64_t version = 0;  // raised by every set

  // With `mutex` held: a new version, and every waiting task woken.
  void bump_locked();
  // The sending side is gone: every waiting task woken, and no new version comes.
  void close();
  bool closed_locked() const { return closed_; }

  // Waits until the version differs from `seen`; the new version, or none once closed.
  // A cancelled wait throws, unless `cancelled` is given: it is set then,
  // and the wait gives none.
  static boost::asio::awaitable<std::optional<std::uint64_t>> wait_past(std::shared_ptr<WatchCore> core,
                                                                       std::uint64_t seen,
                                                                       bool* cancelled = nullptr);

  struct Waiters;

 private:
  void wake_locked();
  bool closed_ = false;
  std::unique_ptr<Waiters> waiters_;
};

template <typename T>
struct WatchState : WatchCore {
  template <typename... A>
  explicit WatchState(A&&... a) : value(std::forward<A>(a)...) {}
  T value;  // guarded by mutex
};

}  // namespace detail

template <typename T>
class WatchReceiver;

// The sending side: it owns the value.
template <typename T>
class Watch {
 public:
  Watch() : state_(std::make_shared<detail::WatchState<T>>()) {}
  explicit Watch(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  ~Watch() {
    if (state_) state_->close();
  }
  Watch(Watch&& other) noexcept = default;
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      if (state_) state_->close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Stores `value` as the new version and wakes every receiver waiting for a change.
  void set(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    state_->bump_locked();
  }

  // Changes the value in place under the lock (`fn(T&)`), then wakes the waiting receivers.
  template <typename Fn>
  void modify(Fn&& fn) {
    std::lock_guard lock(state_->mutex);
    std::forward<Fn>(fn)(state_->value);
    state_->bump_locked();
  }

  // A copy of the current value.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Runs `fn(const T&)` on the current value under the lock and gives its result;
  // `fn` must be short and must not touch this watch.
  template <typename Fn>
  decltype(auto) borrow(Fn&& fn) const {
    std::lock_guard lock(state_->mutex);
    return std::forward<Fn>(fn)(std::as_const(state_->value));
  }

  // A receiver for which the current value counts as seen.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

// The receiving side; copies are independent receivers that start from the same seen version.
template <typename T>
class WatchReceiver {
 public:
  WatchReceiver() = default;  // of no watch: changed() gives false at once

  // A copy of the current value; it does not count as seen.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A copy of the current value, which now counts as seen.
  T get_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // Runs `fn(const T&)` on the current value under the lock; it does not count as seen.
  template <typename Fn>
  decltype(auto) borrow(Fn&& fn) const {
    std::lock_guard lock(state_->mutex);
    return std::forward<Fn>(fn)(std::as_const(state_->value));
  }

  // True when a value newer than the last seen one has been set.
  bool has_changed() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits for a value newer than the last seen one (at once when there is
  // one already) and marks it seen: true. False once the Watch is gone and
  // nothing newer was set.
  boost::asio::awaitable<bool> changed() {
    if (!state_) co_return false;
    auto wait = detail::WatchCore::wait_past(state_, seen_);
    const std::optional<std::uint64_t> version = co_await std::move(wait);
    if (!version) co_return false;
    seen_ = *version;
    co_return true;
  }

  // changed() for a wait that may lose a race: true or false as changed()
  // gives them, none when the wait was cancelled (without an exception).
  boost::asio::awaitable<std::optional<bool>> changed_unless_cancelled() {
    if (!state_) co_return false;
    bool cancelled = false;
    auto wait = detail::WatchCore::wait_past(state_, seen_, &cancelled);
    const std::optional<std::uint64_t> version = co_await std::move(wait);
    if (cancelled) co_return std::nullopt;
    if (!version) co_return false;
    seen_ = *version;
    co_return true;
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  friend class Watch<T>;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

}  // namespace tessaril::runtime
