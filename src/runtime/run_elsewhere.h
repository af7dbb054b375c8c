#pragma once
// Running a function on another thread and resuming the awaiting coroutine
// with its result, with no coroutine spawned over there: `send(work)` hands
// `work` (a copyable callable) to whatever runs it (the blocking pool, the
// main thread's loop), `work` runs `fn` once and posts its outcome back to
// the coroutine's own executor, which counts it as outstanding work until
// then. An exception thrown by `fn` is rethrown in the coroutine.
//
// `fn` cannot be stopped once it runs, so a cancellation of the awaiting
// coroutine is not passed in (nothing is put in its cancellation slot); the
// coroutine meets its cancellation at its next wait. Work that is dropped
// unrun (its loop has ended) drops the waiting coroutine with it.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessaril::runtime {

template <typename Send, typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn&>> run_elsewhere(Send send, Fn fn) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<Fn&>;
  // What the run leaves for the coroutine.
  struct Outcome {
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  };
  auto initiate = [&send, &fn](auto handler) {
    using Handler = decltype(handler);
    // The handler is move-only and a sender may copy the work: it rides in a shared record.
    struct Hop {
      Handler handler;
      asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    };
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto hop = std::make_shared<Hop>(Hop{std::move(handler), std::move(work)});
    send([hop, fn = std::move(fn)]() mutable {
      auto outcome = std::make_shared<Outcome>();
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          outcome->value = true;
        } else {
          outcome->value.emplace(fn());
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      // Posted, never dispatched: the coroutine resumes on its own executor
      // even when it runs on the thread that ran `fn`.
      auto executor = hop->work.get_executor();
      asio::post(executor, [hop, outcome]() mutable {
        hop->work.reset();
        std::move(hop->handler)(std::move(*outcome));
      });
    });
  };
  // named: the co_await rule (else `fn`'s captures are freed twice)
  auto answer = asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(std::move(initiate),
                                                                                    asio::use_awaitable);
  Outcome outcome = co_await std::move(answer);
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace tessaril::runtime
