#include "runtime/clock.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "runtime/timer_thread.h"
#include "support/io_fixture.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <string>
#include <thread>
#include <utility>

#include <pthread.h>

using namespace tessaril;
using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(ManualClock, SleepEndsOnlyWhenTimeIsAdvancedPastItsDeadline) {
  test::IoFixture fx;
  bool woke = false;
  fx.start([](runtime::Clock& c, bool& woke) -> asio::awaitable<void> {
    co_await runtime::sleep_for(c, 2500ms);
    woke = true;
  }(fx.clock, woke));
  fx.advance(2499ms);
  EXPECT_FALSE(woke);
  fx.advance(1ms);
  EXPECT_TRUE(woke);
  EXPECT_EQ(fx.clock.pending_waits(), 0u);
}

TEST(ManualClock, ARaceWithAMessageCancelsTheLosingWait) {
  using namespace asio::experimental::awaitable_operators;
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_channel<int>(fx.io.get_executor(), 4);
  std::vector<std::string> seen;
  fx.start([](runtime::Clock& c, runtime::Receiver<int>& rx, auto& seen) -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      auto r = co_await (rx.receive() || runtime::sleep_for(c, 1s));
      seen.push_back(r.index() == 0 ? "message" : "timer");
    }
  }(fx.clock, rx, seen));
  ASSERT_EQ(tx.try_send(1), runtime::SendResult::sent);
  fx.settle();
  ASSERT_EQ(seen, std::vector<std::string>{"message"});
  EXPECT_EQ(fx.clock.pending_waits(), 1u);  // the first race's wait was cancelled, the second's waits
  fx.advance(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"message", "timer"}));
}

TEST(Interval, FirstTickAtOnceAndALateTickDelaysTheNext) {
  test::IoFixture fx;
  runtime::Interval every(fx.clock, 1500ms);
  const auto t0 = fx.clock.now();
  std::vector<std::chrono::milliseconds> ticks;
  bool busy_once = true;
  fx.start([](runtime::Interval& iv, runtime::ManualClock& c, auto t0, auto& ticks, bool& busy) -> asio::awaitable<void> {
    for (;;) {
      co_await iv.tick();
      ticks.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(c.now() - t0));
      if (ticks.size() == 2 && busy) {
        busy = false;
        c.advance(4000ms);  // the handler of this tick runs long
      }
    }
  }(every, fx.clock, t0, ticks, busy_once));
  for (int i = 0; i < 10; ++i) fx.advance(500ms);
  // 0 and 1500 on time; the tick at 1500 ran until 5500, so the next tick is at
  // once (late, not a burst of the missed ones) and the one after a period later.
  std::vector<std::chrono::milliseconds> want{0ms, 1500ms, 5500ms, 7000ms, 8500ms};
  EXPECT_EQ(ticks, want);
}

TEST(SystemClock, WaitsInRealTimeOnTheRuntime) {
  runtime::Runtime rt(1, 1);
  runtime::SystemClock clock(rt.executor());
  std::promise<std::chrono::steady_clock::duration> took;
  asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<void> {
    auto start = clock.now();
    co_await runtime::sleep_for(clock, 20ms);
    took.set_value(clock.now() - start);
  }, asio::detached);
  EXPECT_GE(took.get_future().get(), 20ms);
}

// The program's clock waits on the timers' own thread: a deadline wakes that
// thread, and the task resumes on a worker; a handler bound to no executor
// runs on the timers' thread itself.
TEST(SystemClock, OnTheTimersThreadADeadlineResumesItsTaskOnAWorker) {
  runtime::Runtime rt(2, 1);
  runtime::TimerThread timers;
  runtime::SystemClock clock(timers.executor());
  auto name = [] {
    char n[16] = {};
    pthread_getname_np(pthread_self(), n, sizeof n);
    return std::string(n);
  };
  auto [tx, rx] = runtime::make_channel<int>(rt.executor(), 1);
  std::promise<std::pair<bool, std::string>> resumed;
  asio::co_spawn(rt.executor(), [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    auto waiting = rx.receive_until(clock, clock.now() + 20ms);
    auto got = co_await std::move(waiting);  // named: the co_await rule
    resumed.set_value({got.value.has_value() || got.ended, name()});
  }, asio::detached);
  const auto [ended, where] = resumed.get_future().get();
  EXPECT_FALSE(ended) << "the deadline came first";
  EXPECT_EQ(where, "tessaril-worker");

  std::promise<std::string> slept;
  asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<void> {
    co_await runtime::sleep_for(clock, 5ms);
    slept.set_value(name());
  }, asio::detached);
  EXPECT_EQ(slept.get_future().get(), "tessaril-worker") << "a sleep resumes its task on a worker";

  std::promise<std::string> unbound;
  clock.async_wait_until(clock.now() + 1ms, [&](boost::system::error_code) { unbound.set_value(name()); });
  EXPECT_EQ(unbound.get_future().get(), "tessaril-timers");
  timers.stop();
}

TEST(Runtime, BlockingWorkRunsOffTheTaskThreads) {
  runtime::Runtime rt(1, 1);
  std::promise<bool> other_thread;
  asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<void> {
    auto here = std::this_thread::get_id();
    auto there = co_await runtime::run_blocking(rt.blocking(), [] { return std::this_thread::get_id(); });
    other_thread.set_value(here != there);
  }, asio::detached);
  EXPECT_TRUE(other_thread.get_future().get());
}

TEST(Runtime, BlockingWorkMayOwnWhatItCaptures) {
  // A job that owns heap memory: its captures must be freed exactly once.
  runtime::Runtime rt(2, 2);
  for (int i = 0; i < 50; ++i) {
    std::promise<std::string> done;
    asio::co_spawn(rt.executor(), [&, i]() -> asio::awaitable<void> {
      std::string owned(64, static_cast<char>('a' + i % 26));
      auto job = [owned] { return fmt::format("{}!", owned); };
      done.set_value(co_await runtime::run_blocking(rt.blocking(), std::move(job)));
    }, asio::detached);
    EXPECT_EQ(done.get_future().get(), fmt::format("{}!", std::string(64, static_cast<char>('a' + i % 26))));
  }
}

TEST(Runtime, ATaskContextKeepsRunningWhileItsBlockingWorkIsOnThePool) {
  // The job goes to the pool as plain work: until its outcome is back, the
  // waiting task's context must count it, or run() ends with the task
  // suspended and its result never arrives.
  asio::io_context io;
  asio::thread_pool pool(1);
  std::promise<void> started, release;
  std::thread releaser([&] {
    started.get_future().wait();
    release.set_value();
  });
  std::optional<int> got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto job = [&] {
      started.set_value();
      release.get_future().wait();
      return 7;
    };
    got = co_await runtime::run_blocking(pool.get_executor(), std::move(job));
  }, asio::detached);
  io.run();
  releaser.join();
  EXPECT_EQ(got, std::optional<int>(7));
  pool.join();
}

TEST(Runtime, BlockingWorkMayRunOnAnyExecutorStandingForThePool) {
  // Tests hand their own single-threaded context as the pool; the work runs
  // when that context runs, and its exception reaches the awaiting task.
  test::IoFixture fx;
  std::optional<int> got;
  bool rethrown = false;
  fx.start([](asio::any_io_executor pool, std::optional<int>& out, bool& thrown) -> asio::awaitable<void> {
    auto job = [] { return 7; };
    out = co_await runtime::run_blocking(pool, std::move(job));
    try {
      auto failing = []() -> int { throw std::runtime_error("device gone"); };
      (void)co_await runtime::run_blocking(pool, std::move(failing));
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  }(fx.io.get_executor(), got, rethrown));
  EXPECT_EQ(got, std::optional<int>(7));
  EXPECT_TRUE(rethrown);
}
