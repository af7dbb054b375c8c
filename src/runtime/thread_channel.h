#pragma once
// Channels between plain threads (the pump and the local engine's workers,
// the audio thread and the capture's start and stop). A send never waits: it
// says sent, full or closed. The channel closes for its senders when its
// receiver is gone, and for its receiver once every copy of every sender is
// gone, after it has handed over what it holds. Receiving waits on the
// injectable Clock when it has a deadline.
#include "runtime/send_result.h"
#include "runtime/thread_wait.h"

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace tessaril::runtime {

inline constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

namespace detail {
template <typename T>
struct ThreadChannelState {
  explicit ThreadChannelState(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;
  ThreadCondition cond;
  // Guarded by `cond`:
  std::deque<T> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
};

template <typename T>
struct ThreadSenderLife {
  explicit ThreadSenderLife(std::shared_ptr<ThreadChannelState<T>> s) : state(std::move(s)) {}
  ThreadSenderLife(const ThreadSenderLife&) = delete;
  ThreadSenderLife& operator=(const ThreadSenderLife&) = delete;
  ~ThreadSenderLife() {
    state->cond.change([&] { state->senders_gone = true; });
  }
  std::shared_ptr<ThreadChannelState<T>> state;
};
}  // namespace detail

template <typename T>
class ThreadSender {
 public:
  ThreadSender() = default;  // closed: no receiver was ever made
  explicit ThreadSender(std::shared_ptr<detail::ThreadChannelState<T>> s)
      : life_(std::make_shared<detail::ThreadSenderLife<T>>(std::move(s))) {}

  // Never waits; a refused value is dropped.
  SendResult try_send(T value) const {
    if (!life_) return SendResult::closed;
    auto& s = *life_->state;
    return s.cond.change([&] {
      if (s.receiver_gone) return SendResult::closed;
      if (s.queue.size() >= s.capacity) return SendResult::full;
      s.queue.push_back(std::move(value));
      return SendResult::sent;
    });
  }
  bool is_closed() const {
    if (!life_) return true;
    auto& s = *life_->state;
    return s.cond.with([&] { return s.receiver_gone; });
  }

 private:
  std::shared_ptr<detail::ThreadSenderLife<T>> life_;
};

template <typename T>
class ThreadReceiver {
 public:
  ThreadReceiver() = default;
  explicit ThreadReceiver(std::shared_ptr<detail::ThreadChannelState<T>> s) : state_(std::move(s)) {}
  ThreadReceiver(ThreadReceiver&&) noexcept = default;
  ThreadReceiver& operator=(ThreadReceiver&& o) noexcept {
    if (this != &o) { close(); state_ = std::move(o.state_); }
    return *this;
  }
  ~ThreadReceiver() { close(); }

  // The next value; none once every sender is gone and nothing is left.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    auto& s = *state_;
    return s.cond.wait_then([&] { return !s.queue.empty() || s.senders_gone; }, [&] { return pop(s); });
  }
  // The same, waiting at most until `deadline` on `clock`: none when the
  // deadline passed or the channel has ended (`ended` tells which).
  std::optional<T> receive_until(Clock& clock, MonoTime deadline) {
    if (!state_) return std::nullopt;
    auto& s = *state_;
    return s.cond.wait_until_then(clock, deadline, [&] { return !s.queue.empty() || s.senders_gone; },
                                  [&](bool) { return pop(s); });
  }
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    auto& s = *state_;
    return s.cond.with([&] { return pop(s); });
  }
  // Every sender is gone and nothing is left.
  bool ended() const {
    if (!state_) return true;
    auto& s = *state_;
    return s.cond.with([&] { return s.senders_gone && s.queue.empty(); });
  }
  // Senders see the channel closed from now on; what it holds is dropped.
  void close() {
    if (!state_) return;
    auto& s = *state_;
    std::deque<T> dropped;
    s.cond.change([&] {
      s.receiver_gone = true;
      dropped.swap(s.queue);
    });
  }

 private:
  static std::optional<T> pop(detail::ThreadChannelState<T>& s) {
    if (s.queue.empty()) return std::nullopt;
    std::optional<T> out(std::move(s.queue.front()));
    s.queue.pop_front();
    return out;
  }
  std::shared_ptr<detail::ThreadChannelState<T>> state_;
};

// `capacity` values at most (`unbounded` for no limit).
template <typename T>
std::pair<ThreadSender<T>, ThreadReceiver<T>> make_thread_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ThreadChannelState<T>>(capacity);
  return {ThreadSender<T>(s), ThreadReceiver<T>(s)};
}

}  // namespace tessaril::runtime
