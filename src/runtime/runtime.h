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
#include <boost/asio/post.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/run_elsewhere.h"

#include <memory>
#include <thread>
#include <vector>

namespace tessaril::runtime {

namespace asio = boost::asio;

class Runtime {
 public:
  // Starts `workers` threads on the task context ("tessaril-worker"),
  // `blocking_threads` in the blocking pool ("tessaril-pool") and
  // `transfer_threads` in the transfer pool; each knows its role
  // (runtime/thread_role.h).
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
  asio::thread_pool pool_;  // run by `pool_threads_`, attached to it
  asio::thread_pool transfers_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> pool_threads_;
  bool stopped_ = false;
};

// Runs `fn` on the blocking pool and resumes the awaiting task with its result
// (an exception thrown by `fn` is rethrown in the awaiting task). Any executor
// may stand for the pool: tests hand their own single-threaded one.
//
// `fn` goes to the pool as one plain job and its outcome comes back as one
// post to the task's executor (run_elsewhere.h): a detection pass every 1.5 s
// then wakes one pool thread and one task thread, with no coroutine spawned
// on the pool (whose start and end would wake a second pool thread). A
// cancellation of the awaiting task is not passed into `fn`.
// Callers pass a named `fn` (moved in) when it owns memory: the co_await rule.
template <typename Executor, typename Fn>
auto run_blocking(Executor pool, Fn fn) -> asio::awaitable<decltype(fn())> {
  return run_elsewhere([pool](auto work) { asio::post(pool, std::move(work)); }, std::move(fn));
}

}  // namespace tessaril::runtime
