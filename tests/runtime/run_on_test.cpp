// Awaiting a coroutine on a strand of its own: the result comes back, a
// cancellation reaches the coroutine while it waits, and one that comes as
// the coroutine has just ended reaches nothing that is gone.
#include "runtime/clock.h"
#include "runtime/run_on.h"
#include "runtime/task.h"
#include "support/io_fixture.h"
#include "support/log_capture.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>

using namespace tessaril;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

asio::awaitable<int> answer_after(runtime::Clock& clock, std::chrono::seconds delay, int value) {
  co_await runtime::sleep_for(clock, delay);
  co_return value;
}

}  // namespace

TEST(RunOn, GivesTheResultOrTheExceptionOfTheCoroutine) {
  test::IoFixture fx;
  Strand other = asio::make_strand(fx.io);
  std::optional<int> got;
  std::string thrown;
  fx.start([](Strand other, runtime::Clock& clock, std::optional<int>& got, std::string& thrown) -> asio::awaitable<void> {
    got = co_await runtime::run_on(other, answer_after(clock, 1s, 42));
    auto failing = []() -> asio::awaitable<void> {
      throw std::runtime_error("it broke");
      co_return;
    };
    try {
      co_await runtime::run_on(other, failing());
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
  }(other, fx.clock, got, thrown));
  EXPECT_FALSE(got);
  fx.advance(1s);
  EXPECT_EQ(got, 42);
  EXPECT_EQ(thrown, "it broke");
}

TEST(RunOn, AnAbortReachesTheCoroutineWhereItWaits) {
  test::IoFixture fx;
  test::LogCapture logs;
  Strand other = asio::make_strand(fx.io);
  std::optional<int> got;
  bool went_on = false;
  auto task = runtime::spawn_with_handle(
      fx.io.get_executor(),
      [](Strand other, runtime::Clock& clock, std::optional<int>& got, bool& went_on) -> asio::awaitable<void> {
        got = co_await runtime::run_on(other, answer_after(clock, 1h, 1));
        co_await runtime::sleep_for(clock, 1h);
        went_on = true;
      }(other, fx.clock, got, went_on));
  fx.settle();
  EXPECT_EQ(fx.clock.pending_waits(), 1u);
  task.abort();
  fx.settle();
  EXPECT_EQ(got, 1) << "the wait on the other strand was cut short at once";
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(went_on) << "the task's next wait ends it";
  EXPECT_EQ(fx.clock.pending_waits(), 0u);
  EXPECT_FALSE(logs.any_contains("panic"));
}

TEST(RunOn, ACancellationThatComesAsTheCoroutineEndsReachesNothingThatIsGone) {
  // The awaiting task runs on one strand, the coroutine on another. The
  // coroutine ends and, in the same turn, a cancellation of the task is
  // queued; the task resumes before the forwarded cancellation runs. That
  // forward must find the coroutine ended instead of a freed signal (a
  // sanitizer run sees the difference; a plain run may crash).
  for (int round = 0; round < 50; ++round) {
    test::IoFixture fx;
    Strand mine = asio::make_strand(fx.io);
    Strand other = asio::make_strand(fx.io);
    asio::cancellation_signal cancel;
    std::optional<int> got;
    bool ended = false;
    auto job = [](asio::io_context& io, asio::cancellation_signal& cancel) -> asio::awaitable<int> {
      asio::post(io, [&cancel] { cancel.emit(asio::cancellation_type::all); });
      co_return 7;
    };
    auto task = [](Strand other, asio::awaitable<int> job, std::optional<int>& got) -> asio::awaitable<void> {
      got = co_await runtime::run_on(other, std::move(job));
    };
    asio::co_spawn(mine, task(other, job(fx.io, cancel), got),
                   asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr) { ended = true; }));
    fx.settle();
    ASSERT_TRUE(ended) << round;
    EXPECT_EQ(got, 7) << round;
  }
}
