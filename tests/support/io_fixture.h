#pragma once
// Runs coroutines on a single-threaded io_context driven by the test, with a
// ManualClock: a test advances time and then lets every ready handler run.
#include "runtime/clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace tessaril::test {

struct IoFixture {
  boost::asio::io_context io;
  runtime::ManualClock clock;

  // Runs handlers until none is ready.
  void settle() {
    io.restart();
    io.poll();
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
