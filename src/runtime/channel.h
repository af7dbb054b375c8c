#pragma once
// Bounded channels. A Sender tells whether a try-send was sent, found the
// channel full or found it closed; the channel closes for its senders when its
// Receiver is destroyed (its task ended, by return or by exception) or was
// never started. It closes for its Receiver once every copy of every Sender is
// gone: the Receiver still gets what the channel holds, then none.
#include "runtime/send_result.h"
#include "runtime/unbounded_channel.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessaril::runtime {

namespace detail {
template <typename T>
struct ChannelState {
  using Chan = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  ChannelState(boost::asio::any_io_executor ex, std::size_t capacity) : chan(ex, capacity) {
    auto [tx, rx] = make_unbounded_channel<char>();
    bell_tx = std::move(tx);
    bell_rx = std::move(rx);
  }
  // Guards the start of awaited sends against a close: the channel's own
  // close completes waiting receivers but leaves waiting senders blocked.
  std::mutex mutex;
  bool closed = false;
  bool senders_gone = false;  // read and set under `mutex`
  bool rung = false;          // a ring is in the bell and not yet taken (under `mutex`)
  Chan chan;
  // The Receiver never waits on the channel itself: a cancelled channel
  // receive leaves a buffered channel refusing sends until the next receive
  // starts. It takes messages with try_receive and waits for this bell, which
  // rings after every message put in and when the last Sender goes; a
  // cancelled wait for the bell takes nothing.
  UnboundedSender<char> bell_tx;
  UnboundedReceiver<char> bell_rx;

  void ring() {
    std::lock_guard lock(mutex);
    ring_locked();
  }
  void ring_locked() {
    if (rung) return;
    rung = true;
    bell_tx.send('!');
  }
  // Before a look at the channel: a message put in after it rings again.
  void take_rings() {
    {
      std::lock_guard lock(mutex);
      rung = false;
    }
    while (bell_rx.try_receive()) {
    }
  }

  // The last Sender went: a Receiver that waits wakes and, finding nothing
  // more, ends; buffered messages stay for it (a close would drop them).
  void end_sending() {
    std::lock_guard lock(mutex);
    senders_gone = true;
    ring_locked();
  }

  void close() {
    std::lock_guard lock(mutex);
    if (closed) return;
    closed = true;
    chan.cancel();  // wakes senders waiting for room (before close: cancel reads the send state)
    chan.close();
  }
};

// Shared by every copy of the Senders of one channel; the last one's end ends the sending.
template <typename T>
struct SenderLife {
  explicit SenderLife(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {}
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;
  ~SenderLife() { state->end_sending(); }
  std::shared_ptr<ChannelState<T>> state;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s)
      : state_(s), life_(std::make_shared<detail::SenderLife<T>>(std::move(s))) {}

  SendResult try_send(T value) const {
    if (!state_ || !state_->chan.is_open()) return SendResult::closed;
    if (state_->chan.try_send(boost::system::error_code{}, std::move(value))) {
      state_->ring();
      return SendResult::sent;
    }
    return state_->chan.is_open() ? SendResult::full : SendResult::closed;
  }

  // Waits for room; closed when the receiver is gone (before or during the wait).
  boost::asio::awaitable<SendResult> send(T value) const {
    if (!state_) co_return SendResult::closed;
    // `keep` holds the state for the whole wait. The initiation captures only
    // plain pointers (the co_await rule: a temporary destroyed twice must not
    // release a reference that was never taken).
    const auto keep = state_;
    const auto alive = life_;  // a send that waits counts as a sender
    detail::ChannelState<T>* s = keep.get();
    T* payload = &value;
    auto initiation = [s, payload](auto handler) {
      std::lock_guard lock(s->mutex);
      if (s->closed) {
        auto ex = boost::asio::get_associated_executor(handler, s->chan.get_executor());
        boost::asio::post(ex, [h = std::move(handler)]() mutable {
          std::move(h)(boost::system::error_code(boost::asio::experimental::error::channel_closed));
        });
        return;
      }
      s->chan.async_send(boost::system::error_code{}, std::move(*payload), std::move(handler));
    };
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    std::tuple<boost::system::error_code> result =
        co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiation, token);
    if (std::get<0>(result)) co_return SendResult::closed;
    s->ring();
    co_return SendResult::sent;
  }

  bool is_closed() const { return !state_ || !state_->chan.is_open(); }
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
  std::shared_ptr<detail::SenderLife<T>> life_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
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
    if (!state_) co_return std::nullopt;
    const auto keep = state_;
    detail::ChannelState<T>* s = keep.get();
    for (;;) {
      s->take_rings();
      if (auto now = try_receive()) co_return now;
      bool ended = false;
      {
        std::lock_guard lock(s->mutex);
        ended = s->closed || s->senders_gone;
      }
      // The last Sender's messages were all put in before it went.
      if (ended) co_return try_receive();
      auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
      auto ringing = s->bell_rx.async_receive(token);  // named: the co_await rule
      auto [ec, rang] = co_await std::move(ringing);
      (void)rang;
      if (ec) co_return std::nullopt;  // the caller cancelled the wait
    }
  }
  std::optional<T> try_receive() {
    std::optional<T> out;
    if (state_) state_->chan.try_receive([&](boost::system::error_code ec, T v) { if (!ec) out = std::move(v); });
    return out;
  }
  // Messages still buffered are dropped.
  void close() {
    if (state_) state_->close();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// `capacity` is at least 1: the Receiver takes only what the channel holds.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(boost::asio::any_io_executor ex, std::size_t capacity) {
  assert(capacity > 0);
  auto s = std::make_shared<detail::ChannelState<T>>(std::move(ex), capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace tessaril::runtime
