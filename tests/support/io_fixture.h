#pragma once
// Runs coroutines on a single-threaded io_context driven by the test, with a
// ManualClock: a test advances time and then lets every ready handler run.
// Given a main thread to settle as well (`main_thread`: a fake shell's own),
// settling also waits for the work handed to it, until neither has any left.
//
// The test's thread plays the runtime's threads in turn: while it runs `io`
// it is a runtime worker, while it runs `pool` (the blocking pool's stand-in,
// for a fixture that hands one to the code) a pool thread, so the checks that
// a worker never waits for the main thread see the same roles as in the
// program.
#include "runtime/clock.h"
#include "runtime/thread_role.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace tessaril::test {

struct IoFixture {
  boost::asio::io_context io;
  boost::asio::io_context pool;  // the blocking pool's stand-in, where a fixture hands one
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
    std::size_t ran = 0;
    for (;;) {
      const auto now = poll_as(io, runtime::ThreadRole::worker) + poll_as(pool, runtime::ThreadRole::blocking);
      if (now == 0) return ran;
      ran += now;
    }
  }
  void advance(std::chrono::nanoseconds by) {
    clock.advance(by);
    settle();
  }
  // Runs what is ready on `context` as a thread of `role`.
  static std::size_t poll_as(boost::asio::io_context& context, runtime::ThreadRole role) {
    struct Playing {
      runtime::ThreadRole was = runtime::this_thread_role();
      explicit Playing(runtime::ThreadRole role) { runtime::set_this_thread_role(role); }
      ~Playing() { runtime::set_this_thread_role(was); }
    } playing(role);
    context.restart();
    return context.poll();
  }
  template <typename Awaitable>
  void start(Awaitable task) {
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    settle();
  }
};

}  // namespace tessaril::test
