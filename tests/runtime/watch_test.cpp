#include "runtime/watch.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "support/io_fixture.h"
#include "support/run_task.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace tessaril;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {
// Waits for changes and notes what each wait gave.
asio::awaitable<void> note_changes(runtime::WatchReceiver<std::string> rx, std::vector<std::string>& seen, int count) {
  for (int i = 0; i < count; ++i) {
    const bool changed = co_await rx.changed();
    seen.push_back(changed ? rx.get() : "closed");
    if (!changed) co_return;
  }
}
}  // namespace

TEST(Watch, AWaitingReceiverWakesOnASetAndSeesTheNewestValue) {
  test::IoFixture fx;
  runtime::Watch<std::string> watch("first");
  std::vector<std::string> seen;
  fx.start(note_changes(watch.subscribe(), seen, 3));
  EXPECT_TRUE(seen.empty());  // the value at subscription counts as seen

  watch.set("second");
  EXPECT_TRUE(seen.empty());  // the waiting task resumes on its executor, not inside set
  fx.settle();
  EXPECT_EQ(seen, std::vector<std::string>{"second"});

  // Two sets before the receiver looks again are one change: it sees the newest.
  watch.set("third");
  watch.modify([](std::string& v) { v += "+"; });
  fx.settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "third+"}));
  fx.settle();
  EXPECT_EQ(seen.size(), 2u);  // and no second wake-up for them
}

TEST(Watch, ReceiversTellWhatTheyHaveSeen) {
  runtime::Watch<int> watch(1);
  auto rx = watch.subscribe();
  EXPECT_FALSE(rx.has_changed());
  watch.set(2);
  auto later = watch.subscribe();
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(later.has_changed());
  EXPECT_EQ(rx.get(), 2);
  EXPECT_TRUE(rx.has_changed());  // reading is not seeing
  EXPECT_EQ(rx.get_and_update(), 2);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(watch.borrow([](const int& v) { return v * 10; }), 20);
  EXPECT_EQ(rx.borrow([](const int& v) { return v + 1; }), 3);

  // A change made before the wait starts is delivered at once.
  test::IoFixture fx;
  watch.set(3);
  bool woke = false;
  fx.start([](runtime::WatchReceiver<int>& rx, bool& woke) -> asio::awaitable<void> {
    woke = co_await rx.changed();
  }(rx, woke));
  EXPECT_TRUE(woke);
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, ReceiversOfAWatchThatIsGoneGetFalseAndKeepTheLastValue) {
  test::IoFixture fx;
  std::vector<std::string> seen;
  std::optional<runtime::WatchReceiver<std::string>> kept;
  {
    runtime::Watch<std::string> watch("kept");
    kept = watch.subscribe();
    fx.start(note_changes(watch.subscribe(), seen, 2));
  }
  fx.settle();
  EXPECT_EQ(seen, std::vector<std::string>{"closed"});
  EXPECT_EQ(kept->get(), "kept");

  bool changed = true;
  fx.start([](runtime::WatchReceiver<std::string>& rx, bool& out) -> asio::awaitable<void> {
    out = co_await rx.changed();
  }(*kept, changed));
  EXPECT_FALSE(changed);

  runtime::WatchReceiver<int> none;
  fx.start([](runtime::WatchReceiver<int>& rx, bool& out) -> asio::awaitable<void> {
    out = co_await rx.changed();
  }(none, changed = true));
  EXPECT_FALSE(changed);
}

TEST(Watch, AWaitThatLosesARaceIsCancelledAndALaterSetFindsNoStaleWaiter) {
  using namespace asio::experimental::awaitable_operators;
  test::IoFixture fx;
  runtime::Watch<bool> stop(false);
  std::vector<std::string> seen;
  fx.start([](runtime::Clock& clock, runtime::WatchReceiver<bool> rx, auto& seen) -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto r = co_await (rx.changed() || runtime::sleep_for(clock, 1s));
      seen.push_back(r.index() == 0 ? (rx.get() ? "stop" : "go") : "timer");
    }
  }(fx.clock, stop.subscribe(), seen));
  fx.advance(1s);
  ASSERT_EQ(seen, std::vector<std::string>{"timer"});
  stop.set(true);
  fx.settle();
  ASSERT_EQ(seen, (std::vector<std::string>{"timer", "stop"}));
  EXPECT_EQ(fx.clock.pending_waits(), 1u);  // the third race waits, its sleep running
  stop.set(false);
  fx.settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"timer", "stop", "go"}));
  EXPECT_EQ(fx.clock.pending_waits(), 0u);
}

TEST(Watch, SetsFromAnotherThreadAreNeverMissedByATaskOnTheRuntime) {
  runtime::Runtime rt(2, 1);
  runtime::Watch<int> counter(0);
  constexpr int last = 2000;
  auto waiter = [](runtime::WatchReceiver<int> rx) -> asio::awaitable<int> {
    int wakes = 0;
    while (rx.get_and_update() != last) {
      if (!co_await rx.changed()) co_return -1;
      ++wakes;
    }
    co_return wakes;
  };
  std::thread setter([&] {
    for (int i = 1; i <= last; ++i) counter.set(i);
  });
  const int wakes = test::run_task(rt.executor(), waiter(counter.subscribe()), 30s);
  setter.join();
  EXPECT_GE(wakes, 0);
  EXPECT_LE(wakes, last);
}
