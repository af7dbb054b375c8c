#include "runtime/channel.h"

#include "runtime/clock.h"
#include "runtime/unbounded_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <tuple>

namespace tessaril::runtime::detail {

class ChannelState {
 public:
  using Chan = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ChannelItemPtr)>;
  ChannelState(boost::asio::any_io_executor ex, std::size_t capacity) : chan(std::move(ex), capacity) {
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
  // Numbers the receiver's waits with a deadline (under `mutex`): a deadline
  // of a wait that has ended rings nothing.
  std::uint64_t deadline_wait = 0;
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

class SenderLife {
 public:
  explicit SenderLife(std::shared_ptr<ChannelState> s) : state(std::move(s)) {}
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;
  ~SenderLife() { state->end_sending(); }

 private:
  std::shared_ptr<ChannelState> state;
};

std::shared_ptr<ChannelState> open_channel(boost::asio::any_io_executor ex, std::size_t capacity) {
  return std::make_shared<ChannelState>(std::move(ex), capacity);
}

std::shared_ptr<SenderLife> start_sending(std::shared_ptr<ChannelState> state) {
  return std::make_shared<SenderLife>(std::move(state));
}

bool channel_is_open(const ChannelState& state) { return state.chan.is_open(); }

SendResult channel_try_send(ChannelState& state, ChannelItemPtr item) {
  if (!state.chan.is_open()) return SendResult::closed;
  if (state.chan.try_send(boost::system::error_code{}, std::move(item))) {
    state.ring();
    return SendResult::sent;
  }
  return state.chan.is_open() ? SendResult::full : SendResult::closed;
}

boost::asio::awaitable<SendResult> channel_send(std::shared_ptr<ChannelState> state,
                                                std::shared_ptr<SenderLife> life, ChannelItemPtr item) {
  if (!state) co_return SendResult::closed;
  // `state` holds the channel and `life` the sending for the whole wait. The
  // initiation captures only plain pointers (the co_await rule: a temporary
  // destroyed twice must not release a reference that was never taken).
  const auto alive = std::move(life);
  ChannelState* s = state.get();
  ChannelItemPtr* payload = &item;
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

ChannelItemPtr channel_try_receive(ChannelState& state) {
  ChannelItemPtr out;
  state.chan.try_receive([&](boost::system::error_code ec, ChannelItemPtr v) {
    if (!ec) out = std::move(v);
  });
  return out;
}

boost::asio::awaitable<ChannelItemPtr> channel_receive(std::shared_ptr<ChannelState> state) {
  if (!state) co_return nullptr;
  ChannelState* s = state.get();
  for (;;) {
    s->take_rings();
    if (auto now = channel_try_receive(*s)) co_return now;
    bool ended = false;
    {
      std::lock_guard lock(s->mutex);
      ended = s->closed || s->senders_gone;
    }
    // The last Sender's messages were all put in before it went.
    if (ended) co_return channel_try_receive(*s);
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto ringing = s->bell_rx.async_receive(token);  // named: the co_await rule
    auto [ec, rang] = co_await std::move(ringing);
    (void)rang;
    if (ec) co_return nullptr;  // the caller cancelled the wait
  }
}

boost::asio::awaitable<ItemOrDeadline> channel_receive_until(std::shared_ptr<ChannelState> state, Clock& clock,
                                                             std::chrono::steady_clock::time_point deadline) {
  if (!state) co_return ItemOrDeadline{nullptr, true};
  ChannelState* s = state.get();
  std::uint64_t wait = 0;
  {
    std::lock_guard lock(s->mutex);
    wait = ++s->deadline_wait;
  }
  struct Ending {
    ChannelState* s;
    ~Ending() {
      std::lock_guard lock(s->mutex);
      ++s->deadline_wait;
    }
  } ending{s};
  bool timer_set = false;
  for (;;) {
    s->take_rings();
    if (auto now = channel_try_receive(*s)) co_return ItemOrDeadline{std::move(now), false};
    bool ended = false;
    {
      std::lock_guard lock(s->mutex);
      ended = s->closed || s->senders_gone;
    }
    if (ended) {
      auto last = channel_try_receive(*s);
      const bool none = !last;
      co_return ItemOrDeadline{std::move(last), none};
    }
    if (clock.now() >= deadline) co_return ItemOrDeadline{nullptr, false};
    if (!timer_set) {
      timer_set = true;
      // The deadline rings the bell where the clock's timer completes (the
      // bell is rung from any thread, as a sender rings it), so a deadline
      // wakes only the worker this task resumes on; once this wait has ended
      // it rings nothing (the wait counter has moved on).
      std::weak_ptr<ChannelState> weak = state;
      clock.async_wait_until(deadline, [weak, wait](boost::system::error_code ec) {
        if (ec) return;
        auto st = weak.lock();
        if (!st) return;
        std::lock_guard lock(st->mutex);
        if (st->deadline_wait == wait) st->ring_locked();
      });
    }
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto ringing = s->bell_rx.async_receive(token);  // named: the co_await rule
    auto [ec, rang] = co_await std::move(ringing);
    (void)rang;
    if (ec) co_return ItemOrDeadline{nullptr, false};  // the caller cancelled the wait
  }
}

void close_channel(ChannelState& state) { state.close(); }

}  // namespace tessaril::runtime::detail
