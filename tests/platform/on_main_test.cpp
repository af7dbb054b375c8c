// The awaitable hop to the main thread, on the fake shell's own main thread.
#include "platform/on_main.h"
#include "support/fake_shell.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

TEST(OnMain, RunsOnTheMainThreadAndResumesOnTheCallersOwnThread) {
  test::FakeShell shell;
  shell.run_own_main_thread();
  boost::asio::io_context io;  // run by this test's thread: the one worker
  std::optional<int> value;
  bool value_on_main = false, void_on_main = false, resumed_here = false;
  std::string thrown;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto asking = platform::on_main(shell, [&] {
          value_on_main = shell.on_main_thread();
          return 7;
        });
        value = co_await std::move(asking);  // named: the co_await rule
        resumed_here = !shell.on_main_thread();
        auto telling = platform::on_main(shell, [&] { void_on_main = shell.on_main_thread(); });
        co_await std::move(telling);
        auto failing = platform::on_main(shell, []() -> int { throw std::runtime_error("the window is gone"); });
        try {
          (void)co_await std::move(failing);
        } catch (const std::runtime_error& e) {
          thrown = e.what();
        }
      },
      boost::asio::detached);
  io.run();  // ends once the coroutine has: each hop keeps the context busy until it comes back
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(value_on_main);
  EXPECT_TRUE(void_on_main);
  EXPECT_TRUE(resumed_here);
  EXPECT_EQ(thrown, "the window is gone") << "the main thread's exception reaches the coroutine";
}

TEST(OnMain, TheWorkerRunsOtherTasksWhileTheMainThreadIsBusy) {
  test::FakeShell shell;
  shell.run_own_main_thread();
  boost::asio::io_context io;
  // The main thread is busy until a task on the worker lets it go: a hop that
  // blocked the worker would keep that task from ever running.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  shell.post([released] { (void)released.wait_for(10s); });
  bool answered = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto asking = platform::on_main(shell, [] { return true; });
        answered = co_await std::move(asking);  // named: the co_await rule
      },
      boost::asio::detached);
  boost::asio::post(io, [&] { release.set_value(); });
  const auto started = std::chrono::steady_clock::now();
  io.run();
  EXPECT_TRUE(answered);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the main thread was let go by the worker";
}

// What keeps the program's workers from waiting for the main thread in the
// tests: on its own main thread the fake shell fails a test for every call
// that would wait for it from elsewhere, at the place of the code that made
// it, and for the engine's parser, which belongs to that thread alone.
TEST(OnMain, OnItsOwnMainThreadTheFakeShellFailsACallThatWouldWaitForIt) {
  test::FakeShell shell;
  shell.run_own_main_thread();
  EXPECT_NONFATAL_FAILURE((void)shell.is_visible("main"), "\"is_visible main\" was called off the main thread");
  EXPECT_NONFATAL_FAILURE((void)shell.origin_of("https://a.example/x"),
                          "\"origin_of https://a.example/x\" was called off the main thread");
  ::testing::TestPartResultArray failures;
  int line = 0;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
    line = __LINE__ + 1;
    (void)shell.has_webview("main");
  }
  EXPECT_EQ(failures.size(), 1);
  if (failures.size() == 1) {
    const auto& failure = failures.GetTestPartResult(0);
    EXPECT_TRUE(std::string(failure.file_name()).ends_with("tests/platform/on_main_test.cpp")) << failure.file_name();
    EXPECT_EQ(failure.line_number(), line);
    const std::string message = failure.message();
    EXPECT_NE(message.find("\"has_webview main\" was called off the main thread and would wait for it, by "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("OnMain_OnItsOwnMainThreadTheFakeShellFailsACallThatWouldWaitForIt_Test::TestBody"),
              std::string::npos)
        << message;
  }
  const auto there = shell.run_on_main([&] {
    (void)shell.is_visible("main");
    return shell.origin_of("https://a.example/x");
  });
  EXPECT_EQ(there, "https://a.example");
  EXPECT_EQ(shell.waited(),
            (std::vector<std::string>{"is_visible main", "origin_of https://a.example/x", "has_webview main"}));
}

}  // namespace
