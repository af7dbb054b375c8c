// The main-thread check: nothing on the main thread; off it, strict, the
// process ends naming the place, and otherwise one error line a place.
#include "platform/linux/held.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/webkit_origin.h"
#include "runtime/runtime.h"
#include "runtime/thread_role.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace tessaril;
using platform::gtk::ThreadCheck;

namespace {

// Runs `fn` on a thread of its own and waits for it.
template <typename Fn>
void elsewhere(Fn fn) {
  std::thread other(fn);
  other.join();
}

void touch_the_engine() { platform::gtk::require_main_thread(); }

}  // namespace

TEST(MainThreadCheck, OnTheMainThreadNothingHappens) {
  test::LogCapture log;
  platform::gtk::set_thread_check(ThreadCheck::strict);
  EXPECT_TRUE(platform::gtk::on_main_thread());
  touch_the_engine();
  EXPECT_EQ(platform::gtk::engine_origin("https://App.Example:443/x").value_or(""), "https://app.example");
  EXPECT_TRUE(log.lines().empty());
  elsewhere([] { EXPECT_FALSE(platform::gtk::on_main_thread()); });
}

// Strict (tests and the run command): the first call off the main thread
// ends the process, and says which function, where, and on which thread.
TEST(MainThreadCheckDeathTest, StrictlyACallOffTheMainThreadEndsTheProcessNamingThePlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        platform::gtk::set_thread_check(ThreadCheck::strict);
        elsewhere([] {
          pthread_setname_np(pthread_self(), "tessaril-worker");
          touch_the_engine();
        });
      },
      "panic: GTK, WebKit or JavaScriptCore called off the main thread, in .*touch_the_engine.* "
      "\\(.*main_thread_test.cpp:[0-9]+\\) on thread tessaril-worker");
  // The engine's own address parser is one of those calls.
  EXPECT_DEATH(
      {
        platform::gtk::set_thread_check(ThreadCheck::strict);
        elsewhere([] { (void)platform::gtk::engine_origin("https://app.example"); });
      },
      "off the main thread, in .*engine_origin");
  // So is giving back an object of the engine's: the place it was taken is named.
  EXPECT_DEATH(
      {
        platform::gtk::set_thread_check(ThreadCheck::strict);
        auto script = platform::gtk::Held<WebKitUserScript>::adopt(webkit_user_script_new(
            "1", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        elsewhere([&] { script.reset(); });
      },
      "off the main thread, in .*main_thread_test.cpp:[0-9]+");
}

void wait_for_the_main_thread() { platform::gtk::require_may_wait_for_main(); }

// A wait for the main thread: a runtime worker that waits ends the process
// strictly, naming the place; a pool thread, a plain thread and the main
// thread itself may wait (on the main thread the work runs in place).
TEST(MainThreadCheckDeathTest, StrictlyARuntimeWorkerThatWaitsForTheMainThreadEndsTheProcessNamingThePlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        platform::gtk::set_thread_check(ThreadCheck::strict);
        elsewhere([] {
          pthread_setname_np(pthread_self(), "tessaril-worker");
          runtime::set_this_thread_role(runtime::ThreadRole::worker);
          wait_for_the_main_thread();
        });
      },
      "panic: a runtime worker waited for the main thread, in .*wait_for_the_main_thread.* "
      "\\(.*main_thread_test.cpp:[0-9]+\\) on thread tessaril-worker");

  test::LogCapture log;
  platform::gtk::set_thread_check(ThreadCheck::strict);
  wait_for_the_main_thread();
  elsewhere([] {
    runtime::set_this_thread_role(runtime::ThreadRole::blocking);
    wait_for_the_main_thread();
  });
  elsewhere([] { wait_for_the_main_thread(); });
  EXPECT_TRUE(log.lines().empty());
}

// The runtime's own threads carry their roles and their names.
TEST(MainThreadCheck, TheRuntimesWorkersAndPoolThreadsAreToldApart) {
  runtime::Runtime rt{1, 1};
  auto role_on = [](auto executor) {
    std::promise<std::pair<runtime::ThreadRole, std::string>> seen;
    boost::asio::post(executor, [&seen] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seen.set_value({runtime::this_thread_role(), name});
    });
    return seen.get_future().get();
  };
  EXPECT_EQ(role_on(rt.executor()), std::pair(runtime::ThreadRole::worker, std::string("tessaril-worker")));
  EXPECT_EQ(role_on(rt.blocking()), std::pair(runtime::ThreadRole::blocking, std::string("tessaril-pool")));
  EXPECT_EQ(runtime::this_thread_role(), runtime::ThreadRole::other);
}

// Otherwise (a user's run): one error line a place, and the program goes on.
TEST(MainThreadCheck, OtherwiseEachPlaceIsLoggedOnceAndTheThreadGoesOn) {
  test::LogCapture log;
  platform::gtk::set_thread_check(ThreadCheck::log_once);
  elsewhere([] {
    for (int i = 0; i < 3; ++i) touch_the_engine();
  });
  elsewhere([] { touch_the_engine(); });
  std::size_t seen = 0;
  for (const auto& line : log.lines())
    if (line.level == "error" && line.text.find("touch_the_engine") != std::string::npos) ++seen;
  EXPECT_EQ(seen, 1u);
  platform::gtk::set_thread_check(ThreadCheck::strict);
}
