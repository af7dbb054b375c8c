#pragma once
// Unbounded channels: a send never waits. A send fails (and drops its value)
// once the receiver is gone; the receiver sees the end once every sender is
// gone and everything sent before has been delivered.
//
// A waiting receive may be cancelled (for instance when it loses a race with
// another source): a cancelled receive takes nothing, so racing it loses no
// message.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessaril::runtime {

namespace detail {
template <typename T>
struct UnboundedState {
  using Signature = void(boost::system::error_code, std::optional<T>);
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::uint64_t wait_id = 0;  // numbers the waits, so a late cancellation finds nothing
  std::optional<boost::asio::any_completion_handler<Signature>> waiter;
  boost::asio::any_io_executor waiter_executor;

  // With the mutex held: takes the waiter, when one waits and has something to get.
  void wake(std::unique_lock<std::mutex>& lock) {
    if (!waiter) return;
    if (queue.empty() && senders > 0) return;
    std::optional<T> value;
    if (!queue.empty()) {
      value = std::move(queue.front());
      queue.pop_front();
    }
    finish(lock, {}, std::move(value));
  }
  void finish(std::unique_lock<std::mutex>& lock, boost::system::error_code ec, std::optional<T> value) {
    auto handler = std::move(*waiter);
    waiter.reset();
    auto ex = std::move(waiter_executor);
    lock.unlock();
    // The slot is cleared where the handler runs, never beside a cancellation
    // that its owner may be emitting there.
    boost::asio::post(ex, [h = std::move(handler), ec, v = std::move(value)]() mutable {
      boost::asio::get_associated_cancellation_slot(h).clear();
      std::move(h)(ec, std::move(v));
    });
  }
};
}  // namespace detail

template <typename T>
class UnboundedSender {
 public:
  UnboundedSender() = default;
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedState<T>> s) : state_(std::move(s)) { add(); }
  UnboundedSender(const UnboundedSender& o) : state_(o.state_) { add(); }
  UnboundedSender(UnboundedSender&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
  UnboundedSender& operator=(UnboundedSender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~UnboundedSender() { release(); }

  // False when the receiver is gone; the value is then dropped.
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->queue.push_back(std::move(value));
    state_->wake(lock);
    return true;
  }
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    auto s = std::exchange(state_, nullptr);
    if (!s) return;
    std::unique_lock lock(s->mutex);
    if (--s->senders == 0) s->wake(lock);
  }
  std::shared_ptr<detail::UnboundedState<T>> state_;
};

template <typename T>
class UnboundedReceiver {
 public:
  UnboundedReceiver() = default;
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedState<T>> s) : state_(std::move(s)) {}
  UnboundedReceiver(UnboundedReceiver&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}
  UnboundedReceiver& operator=(UnboundedReceiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::exchange(o.state_, nullptr);
    }
    return *this;
  }
  ~UnboundedReceiver() { close(); }

  // Completes with the next message, or with none once every sender is gone
  // and nothing is left; operation_aborted when cancelled (nothing is taken).
  // One receive at a time.
  template <typename Token>
  auto async_receive(Token&& token) {
    using Signature = typename detail::UnboundedState<T>::Signature;
    return boost::asio::async_initiate<Token, Signature>(
        [s = state_](auto handler) {
          boost::asio::any_io_executor ex =
              boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          if (!s) {
            boost::asio::post(ex, [h = std::move(handler)]() mutable {
              std::move(h)(boost::system::error_code{}, std::optional<T>());
            });
            return;
          }
          std::unique_lock lock(s->mutex);
          const auto id = ++s->wait_id;
          s->waiter.emplace(std::move(handler));
          s->waiter_executor = std::move(ex);
          // The slot of the stored handler: wrapping a handler takes over its
          // slot, so a cancellation reaches the wrapper's own.
          auto slot = boost::asio::get_associated_cancellation_slot(*s->waiter);
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr(s), id](boost::asio::cancellation_type) {
              auto st = weak.lock();
              if (!st) return;
              std::unique_lock l(st->mutex);
              if (!st->waiter || st->wait_id != id) return;
              st->finish(l, boost::asio::error::operation_aborted, std::nullopt);
            });
          }
          s->wake(lock);
        },
        token);
  }

  // The next message, or none once every sender is gone and nothing is left.
  // A cancelled wait throws operation_aborted, as any awaited operation does.
  boost::asio::awaitable<std::optional<T>> receive() {
    co_return co_await async_receive(boost::asio::use_awaitable);
  }

  // A message already waiting, without waiting for one.
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> out(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return out;
  }

  // True once every sender is gone and nothing is left to take.
  bool is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  // Senders fail from now on; messages not taken are dropped.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }

 private:
  std::shared_ptr<detail::UnboundedState<T>> state_;
};

template <typename T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel() {
  auto s = std::make_shared<detail::UnboundedState<T>>();
  return {UnboundedSender<T>(s), UnboundedReceiver<T>(s)};
}

}  // namespace tessaril::runtime
