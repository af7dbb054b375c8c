#include "runtime/runtime.h"

#include <pthread.h>

namespace tessaril::runtime {

Runtime::Runtime(unsigned workers, unsigned blocking_threads, unsigned transfer_threads)
    : guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())),
      pool_(blocking_threads == 0 ? 1 : blocking_threads),
      transfers_(transfer_threads == 0 ? 1 : transfer_threads) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] {
    pthread_setname_np(pthread_self(), "tessaril-worker");  // named in reports of what ran where
    io_.run();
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
  pool_.join();
  transfers_.join();
}

}  // namespace tessaril::runtime
