#pragma once
// Awaiting a coroutine that runs on a strand of its own (a connection's, say)
// from a task that may be cancelled: by an abort of its handle, or by a race
// that another source won.
//
// `co_spawn` with `use_awaitable` forwards such a cancellation by posting a
// pointer to a signal that lives only as long as the awaited operation; when
// the coroutine ends before the post runs, the post emits on freed memory.
// Here the signal is shared with the post, and a cancellation reaches the
// coroutine on its strand and only while it has not ended.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace tessaril::runtime {

namespace detail {

struct ForwardedCancel {
  boost::asio::cancellation_signal signal;  // emitted only on the strand
  bool ended = false;                       // set on the strand when the coroutine ends
};

template <typename T>
boost::asio::awaitable<T> marking_the_end(std::shared_ptr<ForwardedCancel> state, boost::asio::awaitable<T> job) {
  struct Mark {
    ForwardedCancel* state;
    ~Mark() { state->ended = true; }
  } mark{state.get()};
  co_return co_await std::move(job);
}

}  // namespace detail

// Runs `job` on `strand` (an executor whose handlers never run at the same
// time) and gives its result or rethrows its exception.
template <typename T, typename Strand>
boost::asio::awaitable<T> run_on(Strand strand, boost::asio::awaitable<T> job) {
  namespace asio = boost::asio;
  auto state = std::make_shared<detail::ForwardedCancel>();
  asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
  struct Forwarding {
    asio::cancellation_slot slot;
    ~Forwarding() {
      if (slot.is_connected()) slot.clear();
    }
  } forwarding{cancel.slot()};
  if (forwarding.slot.is_connected()) {
    forwarding.slot.assign([state, strand](asio::cancellation_type_t type) {
      asio::post(strand, [state, type] {
        if (!state->ended) state->signal.emit(type);
      });
    });
  }
  auto marked = detail::marking_the_end(state, std::move(job));  // named: the co_await rule
  auto running =
      asio::co_spawn(strand, std::move(marked), asio::bind_cancellation_slot(state->signal.slot(), asio::use_awaitable));
  co_return co_await std::move(running);
}

}  // namespace tessaril::runtime
