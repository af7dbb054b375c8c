// The unbounded channel (end after the last sender, a cancelled receive takes
// nothing) and the task handle (wait with a limit on the clock, abort).
#include "runtime/task.h"
#include "runtime/unbounded_channel.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tessaril;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

asio::awaitable<void> drain(runtime::UnboundedReceiver<int> rx, std::vector<std::optional<int>>& got) {
  for (;;) {
    auto v = co_await rx.receive();
    got.push_back(v);
    if (!v) co_return;
  }
}

}  // namespace

TEST(UnboundedChannel, DeliversEverythingThenEndsWhenTheLastSenderGoes) {
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_unbounded_channel<int>();
  std::vector<std::optional<int>> got;
  auto second = tx;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));  // never full
  fx.start(drain(std::move(rx), got));
  EXPECT_EQ(got.size(), 1000u);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(second.send(1000));
  fx.settle();
  ASSERT_EQ(got.size(), 1001u);  // one sender is still there: no end yet
  { auto gone = std::move(second); }
  fx.settle();
  ASSERT_EQ(got.size(), 1002u);
  EXPECT_EQ(got.back(), std::nullopt);
  for (int i = 0; i <= 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(UnboundedChannel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = runtime::make_unbounded_channel<std::string>();
  EXPECT_TRUE(tx.send("kept"));
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("dropped"));
  EXPECT_TRUE(tx.is_closed());
  runtime::UnboundedSender<int> never;
  EXPECT_FALSE(never.send(1));
}

TEST(UnboundedChannel, AReceiveThatLosesARaceTakesNothing) {
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_unbounded_channel<int>();
  int rounds = 0;
  std::vector<int> got;
  // Each round races a receive against a short wait on the clock; the waits
  // win while nothing is sent, and every value sent in between still arrives.
  fx.start([](runtime::UnboundedReceiver<int>& rx, runtime::Clock& clock, int& rounds,
              std::vector<int>& got) -> asio::awaitable<void> {
    while (got.size() < 3) {
      auto ex = co_await asio::this_coro::executor;
      auto passes = [](runtime::Clock* clock) -> asio::awaitable<void> {
        co_await clock->async_wait_until(clock->now() + 10ms, asio::use_awaitable);
      };
      auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, rx.receive(), asio::deferred),
                                                           asio::co_spawn(ex, passes(&clock), asio::deferred));
      auto [order, error, value, timer_error] =
          co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
      ++rounds;
      if (!error && value) got.push_back(*value);
    }
  }(rx, fx.clock, rounds, got));
  fx.advance(10ms);
  fx.advance(10ms);
  EXPECT_EQ(rounds, 2);
  EXPECT_TRUE(got.empty());
  tx.send(1);
  tx.send(2);
  fx.settle();
  fx.advance(10ms);
  tx.send(3);
  fx.settle();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(TaskHandle, WaitsWithALimitOnTheClockAndSeesTheEnd) {
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_unbounded_channel<int>();
  auto task = runtime::spawn_with_handle(fx.io.get_executor(),
                                         [](runtime::UnboundedReceiver<int> rx) -> asio::awaitable<void> {
                                           co_await rx.receive();
                                         }(std::move(rx)));
  std::vector<bool> results;
  auto waiter = [](runtime::TaskHandle task, runtime::Clock& clock, std::vector<bool>& out) -> asio::awaitable<void> {
    out.push_back(co_await task.wait_for(clock, 10s));
  };
  fx.start(waiter(task, fx.clock, results));
  fx.advance(9s);
  EXPECT_TRUE(results.empty());
  fx.advance(1s);
  EXPECT_EQ(results, (std::vector<bool>{false}));  // the limit passed first
  EXPECT_FALSE(task.finished());
  fx.start(waiter(task, fx.clock, results));
  tx.send(1);
  fx.settle();
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  EXPECT_TRUE(task.finished());
  fx.start(waiter(task, fx.clock, results));  // an ended task answers at once
  EXPECT_EQ(results, (std::vector<bool>{false, true, true}));
}

TEST(TaskHandle, AbortEndsTheTaskWhereItWaitsWithoutAPanicLine) {
  test::IoFixture fx;
  test::LogCapture logs;
  struct Guard {
    bool* released;
    ~Guard() { *released = true; }
  };
  bool released = false;
  bool went_on = false;
  // The task swallows the cancelled wait; its next wait ends it all the same.
  auto task = runtime::spawn_with_handle(
      fx.io.get_executor(), [](runtime::Clock& clock, bool& released, bool& went_on) -> asio::awaitable<void> {
        Guard guard{&released};
        co_await runtime::sleep_for(clock, 1h);
        co_await runtime::sleep_for(clock, 1h);
        went_on = true;
      }(fx.clock, released, went_on));
  fx.settle();
  EXPECT_FALSE(task.finished());
  task.abort();
  fx.settle();
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(released);
  EXPECT_FALSE(went_on);
  EXPECT_EQ(fx.clock.pending_waits(), 0u);
  EXPECT_FALSE(logs.any_contains("panic"));
}

TEST(TaskHandle, AnExceptionIsLoggedAsAPanic) {
  test::IoFixture fx;
  test::LogCapture logs;
  auto task = runtime::spawn_with_handle(fx.io.get_executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("the task broke");
    co_return;
  }());
  fx.settle();
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "error", "panic: the task broke"));
}
