// The capture task and window on the fake shell, with a grabber that paints
// what it is asked for: the window's place on each monitor, which monitor is
// grabbed, the slot it leaves, the busy flag, a second request while the
// window is open, the portal window put away and brought back, and each way
// the task fails.
#include "companion/capture/capture_window.h"

#include "app/notifier.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using platform::Monitor;

class PaintingGrabber final : public platform::ScreenGrabber {
 public:
  runtime::Result<platform::ScreenPicture> grab(std::int32_t left, std::int32_t top, std::uint32_t width,
                                                std::uint32_t height, bool include_layered) override {
    std::lock_guard lock(mutex);
    grabs.push_back({left, top, static_cast<int>(width), static_cast<int>(height)});
    layered = include_layered;
    if (failure) return tl::unexpected(*failure);
    return platform::ScreenPicture{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 90), width, height};
  }
  std::optional<platform::PhysicalRect> foreground_window() override { return foreground; }
  std::optional<platform::PhysicalPoint> pointer() override { return mouse; }

  std::mutex mutex;
  std::vector<platform::PhysicalRect> grabs;
  bool layered = false;
  std::optional<std::string> failure;
  std::optional<platform::PhysicalRect> foreground;
  std::optional<platform::PhysicalPoint> mouse;
};

struct HeldNotices final : app::Notifier {
  void show_notification(std::string title, std::string body) override {
    std::lock_guard lock(mutex);
    shown.emplace_back(std::move(title), std::move(body));
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
};

const Monitor left_screen{{0, 0, 1280, 720}, {0, 0, 1280, 690}, 1};
const Monitor right_screen{{1280, 0, 3840, 2160}, {1280, 0, 3840, 2120}, 2};

class CaptureWindow : public ::testing::Test {
 protected:
  CaptureWindow() {
    f.app.set_notifier(notices);
    f.shell.set_monitors({left_screen, right_screen});
  }
  capture::CaptureNeeds needs() {
    return {f.app, records, grabber};
  }
  void request(std::string session = "sess-1") {
    capture::open_capture_window(needs(), {std::move(session), "https://app.tessaril.example", std::string("Standup")});
  }
  std::size_t grab_count() {
    std::lock_guard lock(grabber.mutex);
    return grabber.grabs.size();
  }

  ShellFixture f;
  app::CaptureRecords records;
  PaintingGrabber grabber;
  HeldNotices notices;
};

TEST(CaptureWindowPlace, CentredOnItsMonitorAtMost960By720AndFourFifthsOfIt) {
  struct Row {
    std::optional<Monitor> monitor;
    platform::LogicalSize size;
    platform::LogicalPoint position;
  };
  const Row rows[] = {
      {Monitor{{0, 0, 3840, 2160}, {}, 2}, {960, 720}, {480, 180}},
      {Monitor{{0, 0, 1280, 720}, {}, 1}, {960, 576}, {160, 72}},
      {Monitor{{1280, 0, 3840, 2160}, {}, 2}, {960, 720}, {1120, 180}},  // right of another: offset by its place / scale
      {Monitor{{0, 0, 1000, 500}, {}, 1}, {800, 400}, {100, 50}},
      {std::nullopt, {960, 720}, {160, 90}},
  };
  for (const auto& r : rows) {
    const auto place = capture::capture_window_place(r.monitor);
    EXPECT_DOUBLE_EQ(place.size.width, r.size.width);
    EXPECT_DOUBLE_EQ(place.size.height, r.size.height);
    EXPECT_DOUBLE_EQ(place.position.x, r.position.x);
    EXPECT_DOUBLE_EQ(place.position.y, r.position.y);
  }
}

TEST(CaptureWindowPlace, TheWindowOpensOnTheGrabbedMonitorElseOnThePrimaryOne) {
  Monitor primary_right = right_screen;
  primary_right.primary = true;
  Monitor primary_left = left_screen;
  primary_left.primary = true;
  const platform::PhysicalRect gone{5120, 0, 1920, 1080};  // a monitor unplugged since the grab
  struct Row {
    const char* what;
    std::vector<Monitor> monitors;
    platform::PhysicalRect grabbed;
    platform::LogicalSize size;
    platform::LogicalPoint position;
  };
  const Row rows[] = {
      {"the grabbed monitor, not the primary", {left_screen, primary_right}, left_screen.bounds, {960, 576}, {160, 72}},
      {"the grabbed monitor, the second", {left_screen, right_screen}, right_screen.bounds, {960, 720}, {1120, 180}},
      {"no monitor for the window: the primary, listed second", {left_screen, primary_right}, gone, {960, 720},
       {1120, 180}},
      {"no monitor for the window: the primary, listed first", {primary_left, right_screen}, gone, {960, 576},
       {160, 72}},
      {"no monitor for the window and none named primary", {left_screen, right_screen}, gone, {960, 720}, {160, 90}},
      {"no monitor at all", {}, left_screen.bounds, {960, 720}, {160, 90}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto place = capture::capture_window_place(capture::window_monitor(r.monitors, r.grabbed));
    EXPECT_DOUBLE_EQ(place.size.width, r.size.width);
    EXPECT_DOUBLE_EQ(place.size.height, r.size.height);
    EXPECT_DOUBLE_EQ(place.position.x, r.position.x);
    EXPECT_DOUBLE_EQ(place.position.y, r.position.y);
  }
}

TEST(CaptureWindowPlace, TheMonitorOfTheActiveWindowElseOfThePointer) {
  const std::vector<Monitor> both{left_screen, right_screen};
  EXPECT_EQ(capture::monitor_near(both, {1000, 100, 600, 300})->bounds.x, 1280);  // mostly on the right
  EXPECT_EQ(capture::monitor_near(both, {100, 100, 600, 300})->bounds.x, 0);
  EXPECT_EQ(capture::monitor_near(both, {-900, 100, 600, 300})->bounds.x, 0);  // on none: the nearest
  EXPECT_EQ(capture::monitor_at(both, {2000, 50})->bounds.x, 1280);
  EXPECT_EQ(capture::monitor_at(both, {0, 0})->bounds.x, 0);
  EXPECT_EQ(capture::monitor_at(both, {6000, 5000})->bounds.x, 1280);
  EXPECT_FALSE(capture::monitor_at({}, {0, 0}));
}

TEST_F(CaptureWindow, GrabsTheMonitorOfTheActiveWindowStoresTheMomentAndOpensTheWindowThere) {
  grabber.foreground = platform::PhysicalRect{1500, 100, 400, 300};
  LogCapture logs;
  request();
  f.settle();
  ASSERT_EQ(grab_count(), 1u);
  EXPECT_EQ(grabber.grabs[0].x, 1280);
  EXPECT_EQ(grabber.grabs[0].width, 3840);
  EXPECT_TRUE(grabber.layered);
  auto pending = records.slot.copy();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->id, 1u);
  EXPECT_EQ(pending->session_id, "sess-1");
  EXPECT_EQ(pending->origin, "https://app.tessaril.example");
  EXPECT_EQ(pending->title, "Standup");
  EXPECT_EQ(pending->picture->width, 3840u);
  EXPECT_TRUE(pending->preview.starts_with("data:image/png;base64,"));
  EXPECT_EQ(pending->captured_at_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         f.io.clock.wall_now().time_since_epoch()).count());
  EXPECT_TRUE(logs.any_contains("screen moment: 3840 by 2160 taken"));
  auto window = f.shell.window("capture");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.title, "Capture screen");
  EXPECT_DOUBLE_EQ(window->options.inner_size.width, 960);
  EXPECT_DOUBLE_EQ(window->options.inner_size.height, 720);
  EXPECT_DOUBLE_EQ(window->options.min_inner_size.width, 560);
  EXPECT_DOUBLE_EQ(window->options.min_inner_size.height, 420);
  ASSERT_TRUE(window->options.outer_position);
  EXPECT_DOUBLE_EQ(window->options.outer_position->x, 1120);
  EXPECT_TRUE(window->focused);
  auto page = f.shell.webview("capture");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->url, "tessaril-app://app/capture.html");
  EXPECT_FALSE(records.busy.load());
}

TEST_F(CaptureWindow, WithoutAnActiveWindowThePointersMonitorAndWithoutAPointerTheOrigin) {
  grabber.mouse = platform::PhysicalPoint{10, 10};
  request();
  f.settle();
  ASSERT_EQ(grab_count(), 1u);
  EXPECT_EQ(grabber.grabs[0].x, 0);
  EXPECT_EQ(grabber.grabs[0].width, 1280);
  EXPECT_DOUBLE_EQ(f.shell.window("capture")->options.inner_size.height, 576);
}

TEST_F(CaptureWindow, ASecondRequestWhileTheWindowIsOpenBringsItForwardAndGrabsNothing) {
  request();
  f.settle();
  ASSERT_EQ(grab_count(), 1u);
  f.shell.run_on_main([&] { f.shell.set_state("capture", true, false); });
  f.shell.set_focused("capture", false);
  f.shell.clear_calls();
  request("sess-2");
  f.settle();
  EXPECT_EQ(grab_count(), 1u);
  EXPECT_EQ(records.slot.copy()->session_id, "sess-1");
  auto window = f.shell.window("capture");
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(f.shell.calls_starting("unminimize_window capture").size(), 1u);
  EXPECT_EQ(f.shell.calls_starting("show_window capture").size(), 1u);
}

TEST_F(CaptureWindow, ARequestWhileAnotherGrabsIsDropped) {
  records.busy.store(true);
  request();
  f.settle();
  EXPECT_EQ(grab_count(), 0u);
  EXPECT_FALSE(f.shell.window("capture"));
  EXPECT_TRUE(records.busy.load());  // still the other task's
}

TEST_F(CaptureWindow, TheWindowGoneForgetsItsOwnMomentOnly) {
  request();
  f.settle();
  ASSERT_EQ(records.slot.copy()->id, 1u);
  // A newer moment took the slot meanwhile: the old window's end leaves it.
  records.slot.put({"sess-9", "o", "p", std::nullopt, nullptr, 2, 0});
  f.shell.fire("capture", platform::WindowEvent::destroyed);
  ASSERT_TRUE(records.slot.copy());
  EXPECT_EQ(records.slot.copy()->id, 2u);
  // Its own moment goes with it.
  f.on_main([&] { f.shell.destroy_window("capture"); });
  records.slot.clear();
  request();
  f.settle();
  ASSERT_EQ(records.slot.copy()->id, 2u);  // the next number of the task's own count
  f.shell.fire("capture", platform::WindowEvent::destroyed);
  EXPECT_FALSE(records.slot.copy());
}

TEST_F(CaptureWindow, ThePortalInFrontIsPutAwayBeforeTheGrabAndComesBackWithTheWindowsEnd) {
  f.manage_state();
  f.shell.run_on_main([&] { ASSERT_TRUE(f.shell.create_window(labelled("main"))); });
  f.shell.set_visible("main", true);
  f.shell.set_focused("main", true);
  request();
  f.settle();
  EXPECT_TRUE(f.shell.window("main")->minimized);
  EXPECT_EQ(grab_count(), 0u);  // the grab waits until the portal window is off the screen
  f.io.advance(449ms);
  EXPECT_EQ(grab_count(), 0u);
  f.io.advance(1ms);
  EXPECT_EQ(grab_count(), 1u);
  ASSERT_TRUE(f.shell.window("capture"));
  EXPECT_TRUE(f.shell.window("main")->minimized);  // stays away while the capture window is open
  f.shell.fire("capture", platform::WindowEvent::destroyed);
  f.settle();
  auto main = f.shell.window("main");
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
}

TEST_F(CaptureWindow, AnotherWindowInFrontLeavesThePortalAlone) {
  f.manage_state();
  f.shell.run_on_main([&] { ASSERT_TRUE(f.shell.create_window(labelled("main"))); });
  f.shell.set_visible("main", true);
  f.shell.set_focused("main", false);
  request();
  f.settle();
  EXPECT_EQ(grab_count(), 1u);
  EXPECT_FALSE(f.shell.window("main")->minimized);
}

TEST_F(CaptureWindow, EachFailureEndsInAWarningAndANotificationAndNoWindow) {
  struct Row {
    const char* what;
    std::function<void()> set;
    std::string text;
  };
  const Row rows[] = {
      {"no monitor", [&] { f.shell.set_monitors({}); }, "the screen could not be found"},
      {"a zero-sized monitor", [&] { f.shell.set_monitors({Monitor{{0, 0, 0, 0}, {}, 1}}); }, "the screen has no size"},
      {"the grab failed", [&] { grabber.failure = "the screen could not be read: BadMatch"; },
       "the screen could not be read: BadMatch"},
      {"the window failed", [&] { f.shell.fail("create_window", "no display"); },
       "the capture window could not open: no display"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    f.shell.set_monitors({left_screen});
    grabber.failure.reset();
    f.shell.heal("create_window");
    notices.shown.clear();
    row.set();
    LogCapture logs;
    request();
    f.settle();
    EXPECT_FALSE(f.shell.window("capture"));
    EXPECT_FALSE(records.slot.copy());  // a moment whose window failed is forgotten
    EXPECT_FALSE(records.busy.load());
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0], std::make_pair(std::string("Screen not captured"), row.text));
    EXPECT_TRUE(logs.any_contains("screen moment not taken: " + row.text));
  }
}

}  // namespace
}  // namespace tessaril::test
