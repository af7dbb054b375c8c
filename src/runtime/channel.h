#pragma once
// Bounded channels. A Sender tells whether a try-send was sent, found the
// channel full or found it closed; the channel closes for its senders when its
// Receiver is destroyed (its task ended, by return or by exception) or was
// never started. It closes for its Receiver once every copy of every Sender is
// gone: the Receiver still gets what the channel holds, then none.
//
// The channel itself (Asio's concurrent channel and the bell its Receiver
// waits on) is compiled once, in channel.cpp; the typed ends here only wrap
// each message for it, so the many units that hand channels around never
// compile Asio's channel machinery.
#include "runtime/send_result.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace tessaril::runtime {

class Clock;  // runtime/clock.h

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(boost::asio::any_io_executor ex, std::size_t capacity);

namespace detail {
// One message as the untyped channel carries it.
struct ChannelItem {
  virtual ~ChannelItem() = default;
};
template <typename T>
struct TypedItem final : ChannelItem {
  explicit TypedItem(T v) : value(std::move(v)) {}
  T value;
};
using ChannelItemPtr = std::unique_ptr<ChannelItem>;

class ChannelState;  // the channel, its close and its bell
class SenderLife;    // shared by every copy of a channel's Senders; the last one's end ends the sending

// `capacity` is at least 1.
std::shared_ptr<ChannelState> open_channel(boost::asio::any_io_executor ex, std::size_t capacity);
std::shared_ptr<SenderLife> start_sending(std::shared_ptr<ChannelState> state);
bool channel_is_open(const ChannelState& state);
SendResult channel_try_send(ChannelState& state, ChannelItemPtr item);
// Waits for room; closed when the receiver is gone (before or during the wait)
// and when `state` is null. `life` keeps the sending open while it waits.
boost::asio::awaitable<SendResult> channel_send(std::shared_ptr<ChannelState> state,
                                                std::shared_ptr<SenderLife> life, ChannelItemPtr item);
// Null when nothing is there.
ChannelItemPtr channel_try_receive(ChannelState& state);
// The next item; null once the channel is closed or ended, when the wait is
// cancelled (nothing is taken then) and when `state` is null.
boost::asio::awaitable<ChannelItemPtr> channel_receive(std::shared_ptr<ChannelState> state);
// The next item, or null: `ended` tells a closed or ended channel from a
// deadline that passed first.
struct ItemOrDeadline {
  ChannelItemPtr item;
  bool ended = false;
};
boost::asio::awaitable<ItemOrDeadline> channel_receive_until(std::shared_ptr<ChannelState> state, Clock& clock,
                                                             std::chrono::steady_clock::time_point deadline);
// Messages still buffered are dropped.
void close_channel(ChannelState& state);

template <typename T>
std::optional<T> unwrap(ChannelItemPtr item) {
  if (!item) return std::nullopt;
  return std::move(static_cast<TypedItem<T>&>(*item).value);
}
}  // namespace detail

// What a receive with a deadline brought: a message, or none with `ended`
// telling a closed or ended channel from a deadline that came first.
template <typename T>
struct Received {
  std::optional<T> value;
  bool ended = false;
};

template <typename T>
class Sender {
 public:
  Sender() = default;

  SendResult try_send(T value) const {
    if (!state_) return SendResult::closed;
    return detail::channel_try_send(*state_, std::make_unique<detail::TypedItem<T>>(std::move(value)));
  }

  // Waits for room; closed when the receiver is gone (before or during the wait).
  boost::asio::awaitable<SendResult> send(T value) const {
    return detail::channel_send(state_, life_, std::make_unique<detail::TypedItem<T>>(std::move(value)));
  }

  bool is_closed() const { return !state_ || !detail::channel_is_open(*state_); }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(boost::asio::any_io_executor, std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState> s) : state_(s), life_(detail::start_sending(std::move(s))) {}

  std::shared_ptr<detail::ChannelState> state_;
  std::shared_ptr<detail::SenderLife> life_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) { close(); state_ = std::move(o.state_); }
    return *this;
  }
  ~Receiver() { close(); }

  // The next message; none once the channel is closed, or once every Sender
  // is gone and nothing is left in it. A cancelled wait takes nothing and
  // gives none.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto next = detail::channel_receive(state_);  // named: the co_await rule
    detail::ChannelItemPtr item = co_await std::move(next);
    co_return detail::unwrap<T>(std::move(item));
  }
  // The next message, or none once `deadline` has passed on `clock` or the
  // channel has ended (see Received). One wait on one task: the deadline
  // rings the same bell as a message, so nothing is spawned or raced and
  // nothing ends by exception.
  boost::asio::awaitable<Received<T>> receive_until(Clock& clock, std::chrono::steady_clock::time_point deadline) {
    auto next = detail::channel_receive_until(state_, clock, deadline);  // named: the co_await rule
    detail::ItemOrDeadline got = co_await std::move(next);
    co_return Received<T>{detail::unwrap<T>(std::move(got.item)), got.ended};
  }
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    return detail::unwrap<T>(detail::channel_try_receive(*state_));
  }
  // Messages still buffered are dropped.
  void close() {
    if (state_) detail::close_channel(*state_);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(boost::asio::any_io_executor, std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState> s) : state_(std::move(s)) {}

  std::shared_ptr<detail::ChannelState> state_;
};

// `capacity` is at least 1: the Receiver takes only what the channel holds.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(boost::asio::any_io_executor ex, std::size_t capacity) {
  assert(capacity > 0);
  auto s = detail::open_channel(std::move(ex), capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace tessaril::runtime
