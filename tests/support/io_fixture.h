#pragma once
// Runs coroutines on a single-threaded io_context driven by the test, with a
// ManualClock: a test advances time and then lets every ready handler run.
// Given a main thread to settle as well (`main_thread`: a fake shell's own),
// settling also waits for the work handed to it, until neither has any left.
#include "runtime/clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace tessaril::test {

struct IoFixture {
  boost::asio::io_context io;
  runtime::ManualClock clock;
  // Waits until the main thread has run what it was handed; true when it ran
  // anything since the last call, false when it had nothing or is stuck.
  std::function<bool()> main_thread;

  // Runs handlers until none is ready, here and on the main thread.
  void settle() {
    if (!main_thread) {
      settle_workers();
      return;
    }
    for (;;) {
      const auto ran = settle_workers();
      const bool more = main_thread();
      if (ran == 0 && !more) return;
    }
  }
  // Runs the worker's handlers until none is ready, the main thread left alone
  // (for a test that keeps it busy); how many ran.
  std::size_t settle_workers() {
    io.restart();
    return io.poll();
  }
  void advance(std::chrono::nanoseconds by) {
    clock.advance(by);
    settle();
  }
  template <typename Awaitable>
  void start(Awaitable task) {
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    settle();
  }
};

}  // namespace tessaril::test
