#include "runtime/runtime.h"

#include "runtime/thread_role.h"

#include <pthread.h>

namespace tessaril::runtime {

Runtime::Runtime(unsigned workers, unsigned blocking_threads, unsigned transfer_threads)
    : guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())),
      pool_(0),
      transfers_(transfer_threads == 0 ? 1 : transfer_threads) {
  if (workers == 0) workers = 1;
  if (blocking_threads == 0) blocking_threads = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] {
    pthread_setname_np(pthread_self(), "tessaril-worker");  // named in reports of what ran where
    set_this_thread_role(ThreadRole::worker);
    io_.run();
  });
  // The pool's threads are ours, attached to it, so that they carry a name
  // and a role of their own: the checks tell a pool thread, which may wait,
  // from a worker, which must not.
  for (unsigned i = 0; i < blocking_threads; ++i) pool_threads_.emplace_back([this] {
    pthread_setname_np(pthread_self(), "tessaril-pool");
    set_this_thread_role(ThreadRole::blocking);
    pool_.attach();
  });
}

Runtime::~Runtime() { stop(); }

asio::any_io_executor Runtime::executor() { return io_.get_executor(); }

asio::thread_pool::executor_type Runtime::blocking() { return pool_.get_executor(); }

asio::thread_pool::executor_type Runtime::transfers() { return transfers_.get_executor(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  pool_.stop();
  transfers_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  for (auto& t : pool_threads_) {
    if (t.joinable()) t.join();
  }
  pool_.join();
  transfers_.join();
}

}  // namespace tessaril::runtime
