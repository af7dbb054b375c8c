#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/reply.h"
#include "runtime/spawn.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace tessaril;
using runtime::SendResult;
namespace asio = boost::asio;

TEST(Channel, TrySendSaysSentFullAndClosed) {
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_channel<int>(fx.io.get_executor(), 2);
  EXPECT_EQ(tx.try_send(1), SendResult::sent);
  EXPECT_EQ(tx.try_send(2), SendResult::sent);
  EXPECT_EQ(tx.try_send(3), SendResult::full);
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(tx.try_send(4), SendResult::sent);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(5), SendResult::closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, DefaultSenderIsClosedAsNoReceiverWasStarted) {
  runtime::Sender<int> tx;
  EXPECT_EQ(tx.try_send(1), SendResult::closed);
}

TEST(Channel, ClosesWhenTheReceivingTaskEndsByException) {
  test::IoFixture fx;
  test::LogCapture logs;
  auto [tx, rx] = runtime::make_channel<int>(fx.io.get_executor(), 4);
  runtime::spawn(fx.io.get_executor(), [](runtime::Receiver<int> rx) -> asio::awaitable<void> {
    auto first = co_await rx.receive();
    if (first == 7) throw std::runtime_error("the receiver broke");
  }(std::move(rx)));
  fx.settle();
  EXPECT_EQ(tx.try_send(7), SendResult::sent);
  fx.settle();
  EXPECT_EQ(tx.try_send(8), SendResult::closed);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "error", "panic: the receiver broke"));
}

TEST(Channel, AwaitedSendWaitsForRoomAndSeesAClose) {
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_channel<int>(fx.io.get_executor(), 1);
  std::vector<SendResult> results;
  ASSERT_EQ(tx.try_send(1), SendResult::sent);
  fx.start([](runtime::Sender<int> tx, std::vector<SendResult>& out) -> asio::awaitable<void> {
    out.push_back(co_await tx.send(2));
    out.push_back(co_await tx.send(3));
  }(tx, results));
  EXPECT_TRUE(results.empty());  // full: the sender waits
  EXPECT_EQ(rx.try_receive(), 1);
  fx.settle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], SendResult::sent);
  rx.close();
  fx.settle();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1], SendResult::closed);
}

TEST(Reply, AnswerReachesTheWaiterAndADroppedReplyIsSeen) {
  test::IoFixture fx;
  std::vector<std::optional<std::string>> got;
  auto wait = [](runtime::ReplyReceiver<std::string> r, auto& out) -> asio::awaitable<void> {
    out.push_back(co_await r.wait());
  };
  {
    auto [tx, rx] = runtime::make_reply<std::string>();
    fx.start(wait(std::move(rx), got));
    tx.send("done");
    fx.settle();
  }
  {
    auto [tx, rx] = runtime::make_reply<std::string>();
    fx.start(wait(std::move(rx), got));
    { auto dropped = std::move(tx); }
    fx.settle();
  }
  {
    // Answered before anyone waits.
    auto [tx, rx] = runtime::make_reply<std::string>();
    tx.send("early");
    fx.start(wait(std::move(rx), got));
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "done");
  EXPECT_EQ(got[1], std::nullopt);
  EXPECT_EQ(got[2], "early");
}

TEST(Spawn, APanickingTaskEndsAloneAndTheRuntimeGoesOn) {
  test::IoFixture fx;
  test::LogCapture logs;
  int after = 0;
  runtime::spawn(fx.io.get_executor(), []() -> asio::awaitable<void> {
    throw std::logic_error("index out of range");
    co_return;
  }());
  runtime::spawn(fx.io.get_executor(), [](int& n) -> asio::awaitable<void> {
    n = 1;
    co_return;
  }(after));
  fx.settle();
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "error", "panic: index out of range"));
}

namespace {
// Counts the live copies of itself: more destructions than constructions
// show an object destroyed twice.
struct Tracked {
  static inline int alive = 0;
  Tracked() { ++alive; }
  Tracked(const Tracked&) { ++alive; }
  Tracked(Tracked&&) noexcept { ++alive; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) noexcept = default;
  ~Tracked() { --alive; }
};
}  // namespace

TEST(Channel, AwaitedSendsThatWaitedKeepTheChannelAlive) {
  test::IoFixture fx;
  Tracked::alive = 0;
  {
    auto [tx, rx] = runtime::make_channel<Tracked>(fx.io.get_executor(), 1);
    ASSERT_EQ(tx.try_send(Tracked{}), SendResult::sent);
    for (int i = 0; i < 2; ++i) {
      fx.start([](runtime::Sender<Tracked> tx) -> asio::awaitable<void> { co_await tx.send(Tracked{}); }(tx));
      ASSERT_TRUE(rx.try_receive());  // makes room: the waiting send completes
      fx.settle();
    }
    // The test still holds both ends, so the last message is still buffered.
    EXPECT_EQ(Tracked::alive, 1);
    EXPECT_TRUE(rx.try_receive());
    EXPECT_FALSE(tx.is_closed());
  }
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(Channel, EndsForTheReceiverOnceEverySenderIsGoneAfterWhatItHolds) {
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_channel<int>(fx.io.get_executor(), 120);
  std::vector<std::optional<int>> got;
  fx.start([](runtime::Receiver<int>& rx, auto& got) -> asio::awaitable<void> {
    for (;;) {
      auto v = co_await rx.receive();
      got.push_back(v);
      if (!v) co_return;
    }
  }(rx, got));
  auto copy = tx;
  ASSERT_EQ(tx.try_send(1), SendResult::sent);
  fx.settle();
  { auto gone = std::move(tx); }
  fx.settle();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1}));  // a copy still sends: the receiver waits on
  for (int i = 2; i <= 100; ++i) ASSERT_EQ(copy.try_send(i), SendResult::sent);
  { auto gone = std::move(copy); }  // while the receiver has not yet taken them
  fx.settle();
  ASSERT_EQ(got.size(), 101u);
  EXPECT_EQ(got[99], 100);
  EXPECT_EQ(got[100], std::nullopt);
}

TEST(Channel, AReceiverThatStartsAfterTheSendersWentStillGetsWhatIsLeft) {
  test::IoFixture fx;
  std::vector<std::optional<int>> got;
  {
    auto [tx, rx] = runtime::make_channel<int>(fx.io.get_executor(), 4);
    ASSERT_EQ(tx.try_send(1), SendResult::sent);
    { auto gone = std::move(tx); }
    fx.start([](runtime::Receiver<int> rx, auto& got) -> asio::awaitable<void> {
      got.push_back(co_await rx.receive());
      got.push_back(co_await rx.receive());
    }(std::move(rx), got));
  }
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, std::nullopt}));
}

TEST(Channel, AReceiveThatLosesARaceLeavesRoomAndTakesNothing) {
  // Whatever wins a race against a receive (a timer, a socket, a stop), the
  // moment between the cancelled wait and the next one must not refuse a message.
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_channel<int>(fx.io.get_executor(), 4);
  std::vector<std::optional<int>> raced, got;
  fx.start([](runtime::Receiver<int>& rx, runtime::Clock& clock, auto& raced, auto& got) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (int round = 0; round < 3; ++round) {
      auto group = asio::experimental::make_parallel_group(
          asio::co_spawn(ex, rx.receive(), asio::deferred),
          asio::co_spawn(ex, runtime::sleep_for(clock, std::chrono::seconds(1)), asio::deferred));
      auto [order, receive_error, value, timer_error] =
          co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
      (void)order;
      (void)receive_error;
      (void)timer_error;
      raced.push_back(value);
      co_await runtime::sleep_for(clock, std::chrono::milliseconds(10));  // between two waits
      got.push_back(co_await rx.receive());
    }
  }(rx, fx.clock, raced, got));
  for (int i = 0; i < 3; ++i) {
    fx.advance(std::chrono::seconds(1));  // the timer wins; the receive is cancelled
    EXPECT_EQ(tx.try_send(i), SendResult::sent) << "round " << i;
    fx.advance(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(raced, (std::vector<std::optional<int>>(3, std::nullopt))) << "a lost receive took nothing";
  EXPECT_EQ(got, (std::vector<std::optional<int>>{0, 1, 2}));
  EXPECT_FALSE(rx.try_receive());
}

namespace {
struct Got {
  std::optional<int> value;
  bool ended = false;
  bool operator==(const Got&) const = default;
};
asio::awaitable<void> receive_within(runtime::Receiver<int>& rx, runtime::Clock& clock, std::chrono::milliseconds limit,
                                     std::vector<Got>& got) {
  auto waiting = rx.receive_until(clock, clock.now() + limit);
  auto r = co_await std::move(waiting);
  got.push_back(Got{r.value, r.ended});
}
}  // namespace

// The recorder's loop waits this way for its next request or tick: the
// message, the deadline and the end each end the one wait, and a wait that
// ended leaves nothing behind that could end the next one early.
TEST(Channel, AReceiveWithADeadlineEndsWithTheMessageTheDeadlineOrTheEnd) {
  using namespace std::chrono_literals;
  test::IoFixture fx;
  auto [tx, rx] = runtime::make_channel<int>(fx.io.get_executor(), 4);
  std::vector<Got> got;

  fx.start(receive_within(rx, fx.clock, 1000ms, got));
  fx.advance(500ms);
  ASSERT_EQ(tx.try_send(7), SendResult::sent);
  fx.settle();
  EXPECT_EQ(got, (std::vector<Got>{{7, false}})) << "the message ends the wait before its deadline";

  // The first wait's deadline (at 1 s) must not end this one.
  fx.start(receive_within(rx, fx.clock, 2000ms, got));
  fx.advance(500ms);
  EXPECT_EQ(got.size(), 1u);
  fx.advance(1499ms);
  EXPECT_EQ(got.size(), 1u);
  fx.advance(1ms);
  EXPECT_EQ(got, (std::vector<Got>{{7, false}, {std::nullopt, false}})) << "the deadline, not the end";
  EXPECT_EQ(fx.clock.pending_waits(), 0u);

  ASSERT_EQ(tx.try_send(8), SendResult::sent);
  EXPECT_EQ(rx.try_receive(), std::optional<int>(8)) << "a wait that timed out took nothing";

  // Waiting messages come first, even once the deadline has passed.
  ASSERT_EQ(tx.try_send(9), SendResult::sent);
  fx.start(receive_within(rx, fx.clock, 0ms, got));
  EXPECT_EQ(got.back(), (Got{9, false}));

  fx.start(receive_within(rx, fx.clock, 1000ms, got));
  { auto gone = std::move(tx); }
  fx.settle();
  EXPECT_EQ(got.back(), (Got{std::nullopt, true})) << "every sender gone: the end";
}
