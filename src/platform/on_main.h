#pragma once
// The awaitable hop to the main thread. A coroutine on a runtime worker never
// calls a Shell query (or anything else that waits for the main thread)
// directly: that blocks the worker until the main thread answers, and a main
// thread that waits for the worker meanwhile never does. It awaits instead:
//
//   const bool bar = co_await platform::on_main(shell, [&] { return shell.has_window("bar"); });
//
// `fn` runs on the main thread (at once when the caller is already there)
// and the coroutine resumes on its own executor with the result; the worker
// runs other tasks meanwhile. An exception thrown by `fn` is rethrown in the
// coroutine. Work that gives nothing back and that the coroutine need not see
// done is posted (`Shell::post`) and never awaited. Any thread may call it;
// `fn` is copied into the main thread's work. Once the event loop has ended the
// work is dropped unrun, and with it the waiting coroutine.
#include "platform/shell.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessaril::platform {

template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn&>> on_main(Shell& shell, Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  // What the main thread's run leaves for the coroutine.
  struct Outcome {
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  };
  auto initiate = [&shell, &fn](auto handler) {
    using Handler = decltype(handler);
    // Shell::post takes copyable work: the handler (move-only) rides in a shared record.
    struct Hop {
      Handler handler;
      boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work;
    };
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    auto hop = std::make_shared<Hop>(Hop{std::move(handler), std::move(work)});
    shell.post([hop, fn = std::move(fn)]() mutable {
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
      // even when the main thread is the one it runs on.
      auto executor = hop->work.get_executor();
      boost::asio::post(executor, [hop, outcome]() mutable {
        hop->work.reset();
        std::move(hop->handler)(std::move(*outcome));
      });
    });
  };
  auto answer = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
      std::move(initiate), boost::asio::use_awaitable);
  Outcome outcome = co_await std::move(answer);  // named: the co_await rule
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace tessaril::platform
