#pragma once
// The asynchronous runtime: one io_context run by worker threads for tasks
// (C++20 coroutines), a separate pool for quick blocking work (files,
// devices, detection passes, notifications), and a pool of its own for
// network transfers, which may hold a thread for an hour (a model download):
// they never keep a quick job waiting.
//
// The co_await rule: g++ 12 may destroy a temporary in a co_await operand
// twice. Build the awaited value as a named local first, then
// `co_await std::move(it)`; the places that follow the rule say so with
// "named: the co_await rule".
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessaril::runtime {

namespace asio = boost::asio;

class Runtime {
 public:
  // Starts `workers` threads on the task context, `blocking_threads` in the
  // blocking pool and `transfer_threads` in the transfer pool.
  explicit Runtime(unsigned workers = 2, unsigned blocking_threads = 4, unsigned transfer_threads = 2);
  ~Runtime();  // stops both and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();          // where tasks run
  asio::thread_pool::executor_type blocking();   // where quick blocking work runs
  asio::thread_pool::executor_type transfers();  // where name lookups and HTTP transfers run
  void stop();                               // ends the run; pending work is dropped

 private:
  asio::io_context io_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool pool_;
  asio::thread_pool transfers_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// Runs `fn` on the blocking pool and resumes the awaiting task with its result
// (an exception thrown by `fn` is rethrown in the awaiting task). Any executor
// may stand for the pool: tests hand their own single-threaded one.
//
// `fn` goes to the pool as one plain job and its outcome comes back as one
// post to the task's executor: a detection pass every 1.5 s then wakes one
// pool thread and one task thread, with no coroutine spawned on the pool
// (whose start and end would wake a second pool thread).
//
// `fn` cannot be stopped once it runs, so a cancellation of the awaiting task
// is not passed in (nothing is put in its cancellation slot); the task meets
// its cancellation at its next wait. The task's executor counts the job as
// outstanding work until the outcome is posted back.
template <typename Executor, typename Fn>
auto run_blocking(Executor pool, Fn fn)
    -> asio::awaitable<decltype(fn())> {
  using R = decltype(fn());
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  using Outcome = std::optional<Value>;
  auto start = [pool, fn = std::move(fn)](auto handler) mutable {
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(pool, [fn = std::move(fn), handler = std::move(handler), home = std::move(home)]() mutable {
      std::exception_ptr failure;
      Outcome value;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          value.emplace(true);
        } else {
          value.emplace(fn());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      asio::post(home, asio::append(std::move(handler), std::move(failure), std::move(value)));
    });
  };
  // named: the co_await rule (else `fn`'s captures are freed twice); callers
  // likewise pass a named `fn` (moved in) when it owns memory.
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Outcome)>(
      std::move(start), asio::use_awaitable);
  Outcome got = co_await std::move(waiting);  // rethrows the job's exception
  if constexpr (!std::is_void_v<R>) co_return std::move(*got);
}

}  // namespace tessaril::runtime
