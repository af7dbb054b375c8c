// System-wide shortcuts on the test session's X server: key grabs that
// another client holds, and presses made with xdotool (XTest).
#include "platform/linux/main_thread.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "runtime/result.h"
#include "shell/shortcut.h"

#include "support/gtk_host.h"
#include "support/on_a_worker.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tessaril;
using namespace std::chrono_literals;
using platform::ShortcutEvent;

namespace {

constexpr const char* record = "Ctrl+Alt+Shift+R";
// Another key for the grab test, as the tests run side by side on one X display.
constexpr const char* held = "Ctrl+Alt+Shift+K";

struct Heard {
  std::mutex mutex;
  std::vector<std::string> events;
  platform::ShortcutHandler handler() {
    return [this](const std::string& shortcut, ShortcutEvent event) {
      std::lock_guard lock(mutex);
      events.push_back(shortcut + (event == ShortcutEvent::pressed ? " pressed" : " released"));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

// Runs an xdotool command off the main thread while the main loop turns.
bool xdotool(test::GtkHost& host, const std::string& args) {
  std::atomic<bool> done{false};
  int rc = -1;
  std::thread run([&] {
    rc = std::system(("xdotool " + args).c_str());
    done = true;
  });
  host.run_until([&] { return done.load(); }, 20s);
  run.join();
  return rc == 0;
}

}  // namespace

// Registering and letting go wait for the main thread: a runtime worker that
// does either ends the process (strictly, as tests run) before anything is
// posted, naming the operation and the place of the code that waited, this
// test's own function and file.
TEST(X11GlobalShortcutsDeathTest, ARuntimeWorkerThatRegistersOrLetsGoEndsTheProcessNamingItsPlace) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::gtk::set_thread_check(platform::gtk::ThreadCheck::strict);
  auto shortcuts = platform::x11::make_x11_global_shortcuts(host->shell(), nullptr);
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  platform::GlobalShortcuts& facility = **shortcuts;

  const std::string panic = "panic: a runtime worker waited for the main thread, in [^ ]*X11GlobalShortcuts::";
  const std::string by_this_test =
      ", waited for by .*X11GlobalShortcutsDeathTest_ARuntimeWorkerThatRegistersOrLetsGo[A-Za-z]*_Test::TestBody.* "
      "\\(.*tests/platform/x11_global_shortcuts_test.cpp:[0-9]+\\) on thread tessaril-worker";
  EXPECT_DEATH(test::on_a_worker([&] { (void)facility.register_shortcut(record); }),
               panic + "register_shortcut" + by_this_test);
  EXPECT_DEATH(test::on_a_worker([&] { (void)facility.unregister(record); }), panic + "unregister" + by_this_test);
}

TEST(X11GlobalShortcuts, AKeyAnotherClientHoldsIsAlreadyRegistered) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode r = XKeysymToKeycode(other, XK_k);
  XGrabKey(other, r, ControlMask | Mod1Mask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  Heard heard;
  auto shortcuts = platform::x11::make_x11_global_shortcuts(host->shell(), heard.handler());
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  auto taken = (*shortcuts)->register_shortcut(held);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("already registered"), std::string::npos) << taken.error();
  EXPECT_EQ(shortcut::classify_register_error(taken), app::ShortcutStatus::taken);
  EXPECT_FALSE((*shortcuts)->is_registered(held));

  // Once the other client lets go, it is ours.
  XCloseDisplay(other);
  auto ours = (*shortcuts)->register_shortcut(held);
  EXPECT_TRUE(ours) << ours.error();
  EXPECT_TRUE((*shortcuts)->is_registered(held));
  EXPECT_TRUE((*shortcuts)->unregister(held));
  EXPECT_FALSE((*shortcuts)->is_registered(held));
  EXPECT_TRUE((*shortcuts)->unregister(held)) << "letting go of a shortcut not held is no error";
  EXPECT_FALSE((*shortcuts)->register_shortcut("Ctrl+R"));
}

TEST(X11GlobalShortcuts, EachPressIsOneEventWithTheLocksOnAndWhileHeld) {
  auto* host = test::GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  Heard heard;
  auto shortcuts = platform::x11::make_x11_global_shortcuts(host->shell(), heard.handler());
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  // Registered from another thread, as the watchers do it.
  runtime::Result<> registered;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    registered = (*shortcuts)->register_shortcut(record);
    done = true;
  });
  host->run_until([&] { return done.load(); });
  watcher.join();
  ASSERT_TRUE(registered) << registered.error();

  struct Row {
    const char* name;
    const char* before;  // keys that set a lock first (and again after, to clear it)
  };
  for (const Row& row : {Row{"plain", nullptr}, Row{"Caps Lock on", "Caps_Lock"}, Row{"Num Lock on", "Num_Lock"}}) {
    SCOPED_TRACE(row.name);
    if (row.before) {
      ASSERT_TRUE(xdotool(*host, std::string("key ") + row.before));
    }
    ASSERT_TRUE(xdotool(*host, "key ctrl+alt+shift+r"));
    EXPECT_TRUE(host->run_until([&] { return heard.count() >= 2; }, 10s));
    if (row.before) {
      ASSERT_TRUE(xdotool(*host, std::string("key ") + row.before));
    }
    host->run_until([] { return false; }, 200ms);
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"Ctrl+Alt+Shift+R pressed", "Ctrl+Alt+Shift+R released"}));
  }

  // Held down long enough for the keyboard to repeat it: still one press.
  ASSERT_TRUE(xdotool(*host, "keydown ctrl+alt+shift+r sleep 1.2 keyup r shift alt ctrl"));
  EXPECT_TRUE(host->run_until([&] { return heard.count() >= 2; }, 10s));
  host->run_until([] { return false; }, 200ms);
  EXPECT_EQ(heard.take(), (std::vector<std::string>{"Ctrl+Alt+Shift+R pressed", "Ctrl+Alt+Shift+R released"}));

  // Let go: the keys reach nobody here any more.
  ASSERT_TRUE((*shortcuts)->unregister(record));
  ASSERT_TRUE(xdotool(*host, "key ctrl+alt+shift+r"));
  host->run_until([] { return false; }, 300ms);
  EXPECT_TRUE(heard.take().empty());
}
