#include "runtime/thread_channel.h"
#include "runtime/thread_wait.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tessaril;
using namespace std::chrono_literals;
using runtime::SendResult;

TEST(ThreadChannel, SendsNeverWaitAndSayFullOrClosed) {
  auto [tx, rx] = runtime::make_thread_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), SendResult::sent);
  EXPECT_EQ(tx.try_send(2), SendResult::sent);
  EXPECT_EQ(tx.try_send(3), SendResult::full);
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(tx.try_send(4), SendResult::sent);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(5), SendResult::closed);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(runtime::ThreadSender<int>().try_send(1), SendResult::closed);
}

TEST(ThreadChannel, EndsForTheReceiverOnceEverySenderIsGoneAfterWhatItHolds) {
  auto [tx, rx] = runtime::make_thread_channel<int>(runtime::unbounded);
  auto copy = tx;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tx.try_send(i), SendResult::sent);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.ended());  // a copy still sends
  ASSERT_EQ(copy.try_send(1000), SendResult::sent);
  { auto gone = std::move(copy); }
  std::vector<int> got;
  while (auto v = rx.receive()) got.push_back(*v);
  ASSERT_EQ(got.size(), 1001u);
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 1000);
  EXPECT_TRUE(rx.ended());
}

TEST(ThreadChannel, AWaitingReceiverWakesForAValueAndForTheLastSendersEnd) {
  auto [tx, rx] = runtime::make_thread_channel<int>(4);
  std::vector<std::optional<int>> got;
  std::thread receiver([&, rx = std::move(rx)]() mutable {
    got.push_back(rx.receive());
    got.push_back(rx.receive());
  });
  ASSERT_EQ(tx.try_send(7), SendResult::sent);
  { auto gone = std::move(tx); }
  receiver.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], std::nullopt);
}

TEST(ThreadChannel, ADeadlineOnTheManualClockEndsTheWaitOnlyWhenTimeIsAdvanced) {
  runtime::ManualClock clock;
  auto [tx, rx] = runtime::make_thread_channel<int>(100);
  std::atomic<int> stage = 0;
  std::optional<int> first, second;
  bool ended_after_timeout = true;
  std::thread worker([&, rx = std::move(rx)]() mutable {
    first = rx.receive_until(clock, clock.now() + 100ms);  // times out
    ended_after_timeout = rx.ended();
    stage = 1;
    second = rx.receive_until(clock, clock.now() + 100ms);  // gets a value
    stage = 2;
  });
  ASSERT_TRUE(test::eventually([&] { return clock.blocked_threads() == 1; }));
  clock.advance(99ms);
  EXPECT_EQ(stage, 0);
  clock.advance(1ms);
  ASSERT_TRUE(test::eventually([&] { return stage == 1; }));
  ASSERT_TRUE(test::eventually([&] { return clock.blocked_threads() == 1; }));
  ASSERT_EQ(tx.try_send(5), SendResult::sent);
  worker.join();
  EXPECT_EQ(first, std::nullopt);
  EXPECT_FALSE(ended_after_timeout);
  EXPECT_EQ(second, 5);
  EXPECT_EQ(clock.blocked_threads(), 0u);
}

TEST(ThreadWait, APlainThreadSleepsOnTheManualClockAndAConditionWakesEarly) {
  runtime::ManualClock clock;
  std::atomic<bool> slept = false;
  std::thread sleeper([&] {
    runtime::block_for(clock, 50ms);
    slept = true;
  });
  ASSERT_TRUE(test::eventually([&] { return clock.blocked_threads() == 1; }));
  clock.advance(49ms);
  EXPECT_FALSE(slept);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(slept);

  runtime::ThreadCondition cond;
  bool done = false;
  bool held = false;
  std::thread waiter([&] { held = cond.wait_until(clock, clock.now() + 3s, [&] { return done; }); });
  ASSERT_TRUE(test::eventually([&] { return clock.blocked_threads() == 1; }));
  cond.change([&] { done = true; });
  waiter.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(clock.pending_waits(), 0u);
}

TEST(ThreadWait, TheSystemClockEndsAWaitAtItsDeadline) {
  runtime::ThreadCondition cond;
  struct : runtime::Clock {
    runtime::MonoTime now() const override { return std::chrono::steady_clock::now(); }
    runtime::WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void start_wait(runtime::MonoTime, boost::asio::any_io_executor, runtime::WaitHandler) override {}
  } real;
  const auto start = real.now();
  EXPECT_FALSE(cond.wait_until(real, start + 20ms, [] { return false; }));
  EXPECT_GE(real.now() - start, 20ms);
}
