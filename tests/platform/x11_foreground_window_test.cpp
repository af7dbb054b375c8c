// The active window as the X server and the test display's window manager
// report it: a window of this test, brought forward through the window
// manager, is read with its title, this test's program and a frame that holds
// its client area and the manager's decorations.
#include "platform/linux/x11_foreground_window.h"

#include "companion/slides/meeting_window.h"
#include "platform/linux/proc_exe.h"
#include "platform/linux/x11_screen_grabber.h"
#include "platform/linux/x11_window_list.h"
#include "support/eventually.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/x11_window.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace tessaril::platform::x11 {
namespace {

class ManagedWindow {
 public:
  ManagedWindow(const std::string& title, int w, int h) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 40, 40, w, h, 0, 0, WhitePixel(display_, screen));
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    const long pid = getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~ManagedWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Window id() const { return window_; }
  // Asks the window manager to make it the active window.
  void activate() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: honoured whatever the focus rules
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(display_, False);
  }
  // The client area in screen pixels.
  PhysicalRect client() { return tessaril::test::x11_client_area(display_, window_); }

 private:
  Display* display_ = nullptr;
  Window window_ = None;
};

TEST(X11ForegroundWindow, TheActiveWindowWithItsTitleProgramAndFrame) {
  ManagedWindow window("Zoom Meeting — weekly", 640, 400);
  ASSERT_TRUE(window.ok()) << "no X display";
  auto reader = make_x11_foreground_windows();
  ASSERT_TRUE(test::eventually([&] {
    window.activate();
    const auto id = reader->foreground_id();
    return id && *id == window.id();
  })) << "the window manager did not make the window active";
  // The frame is read once the manager has put its decorations on.
  std::optional<ForegroundWindow> front;
  ASSERT_TRUE(test::eventually([&] {
    front = reader->foreground();
    return front && front->id == window.id() && front->frame.height > window.client().height;
  }));
  EXPECT_EQ(front->title, "Zoom Meeting — weekly");
  EXPECT_EQ(front->program, linux_proc::exe_name_of(getpid()));
  EXPECT_FALSE(front->minimised);
  const auto client = window.client();
  EXPECT_EQ(client.width, 640);
  EXPECT_LE(front->frame.x, client.x);
  EXPECT_LT(front->frame.y, client.y);  // the title bar above
  EXPECT_GE(std::int64_t{front->frame.x} + front->frame.width, std::int64_t{client.x} + client.width);
  EXPECT_GE(std::int64_t{front->frame.y} + front->frame.height, std::int64_t{client.y} + client.height);
}

// A stand-in program named zoom with one window, made large enough and
// brought forward: the sampler copies it when its title is a meeting's, and
// leaves the client's home window alone.
TEST(X11MeetingWindow, AZoomMeetingInFrontIsSampledAndTheHomeWindowIsNot) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "no X display";
  const std::vector<Monitor> monitors = {{{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))},
                                          {},
                                          1.0}};
  test::TempDir folder("slides-sampler");
  auto windows = make_x11_window_list();
  auto reader = make_x11_foreground_windows();
  auto grabber = make_x11_screen_grabber();
  for (const auto& [title, sampled] : {std::pair{"Zoom Meeting", true}, std::pair{"Zoom Workplace", false}}) {
    std::string error;
    auto program = test::StandIn::start(folder.path(), "zoom", {"--window", title}, &error);
    ASSERT_TRUE(program) << error;
    std::uint64_t id = 0;
    ASSERT_TRUE(test::eventually([&] {
      for (const auto& w : windows->windows())
        if (w.pid == program->pid()) id = w.id;
      return id != 0;
    }));
    XMoveResizeWindow(d, id, 60, 60, 800, 500);
    test::x11_activate(d, id);
    ASSERT_TRUE(test::eventually([&] {
      const auto front = reader->foreground();
      return front && front->id == id && front->frame.width >= 800 && front->frame.height > 500;
    })) << title;
    const auto sample =
        slides::find_meeting_window(detect::CallApp::zoom, std::nullopt, slides::SamplerNeeds{*reader, *grabber, monitors});
    EXPECT_EQ(sample.has_value(), sampled) << title;
    if (sample) {
      EXPECT_EQ(sample->thumbnail.size(), 576u);
      EXPECT_GE(sample->picture.width, 800u);
      EXPECT_GT(sample->picture.height, 500u);
    }
  }
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tessaril::platform::x11
