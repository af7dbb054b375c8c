// A window's own contents, read through a hold on it: a window managed by the
// test display's window manager, painted in four quarters, with a small window
// standing over its corner as the floating bar stands over a meeting window.
// The screen's copy of the window's frame has the small window in it; the
// window's own copy, of the same rectangle, has the window's pixels there and
// the screen's everywhere else, frame included, once the window has drawn
// itself anew where the small window stood. The window is redirected only
// for the length of a look; a resized window is read at its new size, a
// window mapped again anew; under a compositing manager its pixmap is read as
// it is, at once, and its redirection is left alone. Where the window's own
// contents cannot be read (a frame that cannot be redirected, pixels of
// another format), the screen's are.
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_own_display.h"
#include "platform/linux/x11_screen_grabber.h"

#include "support/eventually.h"
#include "support/x11_window.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tessaril::platform::x11 {
namespace {

struct Colour {
  std::uint8_t r, g, b;
  bool operator==(const Colour&) const = default;
};
constexpr Colour quarters[4] = {{250, 20, 30}, {10, 200, 40}, {20, 30, 240}, {200, 190, 10}};
constexpr Colour bar_colour{255, 0, 255};

unsigned long pixel_of(Colour c) { return (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | c.b; }

// A window of a connection of its own that paints itself whenever it is exposed: four quarters, or one colour.
class SelfPaintingWindow {
 public:
  // Managed by the window manager and titled, or an override-redirect window that it leaves alone.
  SelfPaintingWindow(int x, int y, int w, int h, std::optional<Colour> one_colour, bool managed)
      : one_colour_(one_colour) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes a{};
    a.override_redirect = managed ? False : True;
    a.background_pixel = BlackPixel(display_, screen);
    a.event_mask = ExposureMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    if (managed) {
      // Placed where it is asked, as a user placed it: a window manager places other new windows by its
      // own rule, moving them after it has framed them, and the frame found before that move is stale.
      XSizeHints place{};
      place.flags = USPosition;
      place.x = x;
      place.y = y;
      XSetWMNormalHints(display_, window_, &place);
      const std::string title = "Own contents test";
      XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~SelfPaintingWindow() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Window id() const { return window_; }
  Display* display() const { return display_; }
  // Takes its events: paints on an expose, as a program does.
  void pump() {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == Expose && e.xexpose.count == 0) paint();
    }
  }
  void paint() { paint_window(display_, window_, gc_, one_colour_); }
  static void paint_window(Display* d, Window window, GC gc, std::optional<Colour> one_colour) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a)) return;
    const int w = a.width, h = a.height;
    if (one_colour) {
      XSetForeground(d, gc, pixel_of(*one_colour));
      XFillRectangle(d, window, gc, 0, 0, w, h);
    } else {
      for (int q = 0; q < 4; ++q) {
        XSetForeground(d, gc, pixel_of(quarters[q]));
        XFillRectangle(d, window, gc, (q % 2) * w / 2, (q / 2) * h / 2, w - (q % 2) * w / 2, h - (q / 2) * h / 2);
      }
    }
    XSync(d, False);
  }
  void raise() {
    XRaiseWindow(display_, window_);
    XSync(display_, False);
  }
  void resize(int w, int h) {
    XResizeWindow(display_, window_, w, h);
    XSync(display_, False);
  }
  void unmap_and_map() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  // The client area in screen pixels.
  PhysicalRect client() { return tessaril::test::x11_client_area(display_, window_); }

 private:
  Display* display_ = nullptr;
  Window window_ = None;
  GC gc_ = nullptr;
  std::optional<Colour> one_colour_;
};

// Paints a window on each of its exposes from a thread and a connection of its own, as a program does
// while the test's thread waits in a look.
class PaintingThread {
 public:
  PaintingThread(Window window, std::optional<Colour> one_colour) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    XSelectInput(display_, window, ExposureMask);
    gc_ = XCreateGC(display_, window, 0, nullptr);
    XSync(display_, False);
    thread_ = std::thread([this, window, one_colour] {
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      while (!stop_) {
        while (XPending(display_)) {
          XEvent e;
          XNextEvent(display_, &e);
          if (e.type == Expose && e.xexpose.count == 0) SelfPaintingWindow::paint_window(display_, window, gc_, one_colour);
        }
        poll(&connection, 1, 10);
      }
    });
  }
  ~PaintingThread() {
    if (!display_) return;
    stop_ = true;
    thread_.join();
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }

 private:
  Display* display_ = nullptr;
  GC gc_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A point outside the picture (a window found where it no longer stands) is the test's failure, not a read
// past the pixels.
Colour at(const ScreenPicture& p, int x, int y) {
  if (x < 0 || y < 0 || std::uint32_t(x) >= p.width || std::uint32_t(y) >= p.height) {
    ADD_FAILURE() << "(" << x << ", " << y << ") is outside the picture of " << p.width << "x" << p.height;
    return {0, 0, 0};
  }
  const auto* px = &p.pixels[(std::size_t(y) * p.width + std::size_t(x)) * 4];
  return {px[2], px[1], px[0]};
}

bool inside(const PhysicalRect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

// The pixels of `own` that differ from the screen's copy `screen` (both of `region`) outside `except`
// (screen pixels), and whether the window's quarters fill its client area in `own`.
struct Comparison {
  std::size_t differ_outside = 0;
  bool quarters_in_place = false;
  std::size_t bar_pixels = 0;  // pixels of the bar's colour where it stands
};
Comparison compare(const ScreenPicture& own, const ScreenPicture& screen, const PhysicalRect& region,
                   const PhysicalRect& except, const PhysicalRect& client) {
  Comparison c;
  for (int y = 0; y < region.height; ++y)
    for (int x = 0; x < region.width; ++x) {
      const bool under_bar = inside(except, region.x + x, region.y + y);
      if (!under_bar && !(at(own, x, y) == at(screen, x, y))) ++c.differ_outside;
      if (under_bar && at(own, x, y) == bar_colour) ++c.bar_pixels;
    }
  const auto in_client = [&](int q, int fx, int fy) {
    const int x = client.x - region.x + (q % 2) * client.width / 2 + fx;
    const int y = client.y - region.y + (q / 2) * client.height / 2 + fy;
    return at(own, x, y) == quarters[q];
  };
  c.quarters_in_place = true;
  for (int q = 0; q < 4; ++q)
    for (const auto& [fx, fy] : {std::pair{0, 0}, std::pair{client.width / 2 - 1, client.height / 2 - 1}})
      c.quarters_in_place = c.quarters_in_place && in_client(q, fx, fy);
  return c;
}

// Whether the window has a pixmap of its own in the server (it is redirected, by anyone), asked over a
// connection of the test's own.
bool has_pixmap_of_its_own(xcb_window_t window, const char* display = nullptr) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_composite_query_version_reply_t* version =
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr);
  free(version);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
  const bool named = error == nullptr;
  free(error);
  if (named) xcb_free_pixmap(c, pixmap);
  xcb_disconnect(c);
  return named;
}

// The child of the root that holds the window: the window manager's frame.
xcb_window_t frame_of(Display* d, Window w) {
  for (;;) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return static_cast<xcb_window_t>(w);
    w = parent;
  }
}

struct Scene {
  static constexpr int asked_x = 80, asked_y = 60;  // the frame's outer corner
  SelfPaintingWindow window{asked_x, asked_y, 400, 300, std::nullopt, true};
  std::unique_ptr<SelfPaintingWindow> bar;
  std::unique_ptr<ForegroundWindows> reader = make_x11_foreground_windows();
  PhysicalRect frame, bar_rect;

  // The window manager's frame window around the window, as the X server knows it now.
  xcb_window_t frame_window() const { return frame_of(window.display(), window.id()); }

  // The window framed, in front, with its frame as the slides read it; the bar over its client's bottom-right corner.
  ::testing::AssertionResult set_up(ScreenGrabber& grabber) {
    if (!window.ok()) return ::testing::AssertionFailure() << "no X display";
    if (!read_frame())
      return ::testing::AssertionFailure() << "the window was not framed where it was asked and in front";
    if (!frame_drawn_as_active()) return ::testing::AssertionFailure() << "the frame was not drawn as the active one";
    if (frame_window() == 0) return ::testing::AssertionFailure() << "the window manager's frame window is not found";
    const auto client = window.client();
    bar_rect = {client.x + client.width - 80, client.y + client.height - 70, 64, 64};
    bar = std::make_unique<SelfPaintingWindow>(bar_rect.x, bar_rect.y, bar_rect.width, bar_rect.height, bar_colour,
                                               false);
    // The screen's copy has the bar over the window, and the window's quarters beside it.
    const bool shown = test::eventually([&] {
      window.pump();
      bar->pump();
      bar->raise();
      auto screen = screen_copy(grabber);
      return screen && at(*screen, bar_rect.x - frame.x + 30, bar_rect.y - frame.y + 30) == bar_colour &&
             at(*screen, client.x - frame.x + 10, client.y - frame.y + 10) == quarters[0];
    });
    if (!shown) return ::testing::AssertionFailure() << "the bar did not stand over the window";
    return ::testing::AssertionSuccess();
  }
  bool read_frame() {
    return test::eventually([&] {
      window.pump();
      test::x11_activate(window.display(), window.id());
      const auto front = reader->foreground();
      const auto client = window.client();
      if (!front || front->id != window.id() || front->frame.height <= client.height) return false;
      if (front->frame.width < client.width) return false;
      // Framed, and not to be moved by the window manager any more.
      if (front->frame.x != asked_x || front->frame.y != asked_y) return false;
      frame = front->frame;
      return true;
    });
  }
  // The window manager names the active window when it asks for the focus, and draws the frame as the
  // active one's once the focus has come; a look before that drawing has the title of a window in the
  // background. Once the window has the focus, a request that the manager answers (it takes events in
  // order) is answered after that drawing.
  bool frame_drawn_as_active() {
    Display* d = window.display();
    const bool focused = test::eventually([&] {
      Window focus = None;
      int revert = 0;
      XGetInputFocus(d, &focus, &revert);
      return focus == window.id();
    });
    if (!focused) return false;
    const Window asking = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = asking;
    e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    const bool answered = test::eventually([&] { return !longs(d, asking, extents, XA_CARDINAL, 4).empty(); });
    XDestroyWindow(d, asking);
    XSync(d, False);
    return answered;
  }
  std::optional<ScreenPicture> screen_copy(ScreenGrabber& grabber) {
    auto got = grabber.grab(frame.x, frame.y, static_cast<std::uint32_t>(frame.width),
                            static_cast<std::uint32_t>(frame.height), false);
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  Result<HeldPicture> own_copy(ScreenGrabber& grabber, WindowHold& hold) {
    const std::uint32_t ends[] = {static_cast<std::uint32_t>(frame.height / 3), static_cast<std::uint32_t>(frame.height)};
    return grabber.grab_window_bands(hold, window.id(), frame.x, frame.y, static_cast<std::uint32_t>(frame.width),
                                     static_cast<std::uint32_t>(frame.height), ends,
                                     [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
  }
  // Whether one look's copy is the screen's outside the bar, with the window's quarters in place and none of
  // the bar's pixels.
  ::testing::AssertionResult is_the_window(const Result<HeldPicture>& own, ScreenGrabber& grabber) {
    if (!own) return ::testing::AssertionFailure() << own.error();
    auto screen = screen_copy(grabber);
    if (!screen) return ::testing::AssertionFailure() << "no screen copy";
    const auto picture = own->copy();
    if (picture.width != static_cast<std::uint32_t>(frame.width) ||
        picture.height != static_cast<std::uint32_t>(frame.height))
      return ::testing::AssertionFailure() << "another size";
    const auto c = compare(picture, *screen, frame, bar_rect, window.client());
    if (c.differ_outside == 0 && c.quarters_in_place && c.bar_pixels == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << c.differ_outside << " pixels outside the bar differ from the screen's; quarters "
                                         << (c.quarters_in_place ? "in place" : "not in place") << "; " << c.bar_pixels
                                         << " pixels of the bar where it stands";
  }
  // Reads until the window's own copy is the window (see `is_the_window`).
  ::testing::AssertionResult own_copy_is_the_window(ScreenGrabber& grabber, WindowHold& hold) {
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "never read";
    const bool seen = test::eventually([&] {
      window.pump();
      bar->pump();
      // Read again on every look, as the slides do: the window manager may still be placing the window.
      if (const auto front = reader->foreground(); front && front->id == window.id()) frame = front->frame;
      last = is_the_window(own_copy(grabber, hold), grabber);
      return bool(last);
    });
    if (!seen) return last;
    return ::testing::AssertionSuccess();
  }
};

class X11WindowContents : public ::testing::TestWithParam<bool> {};

TEST_P(X11WindowContents, HoldTheWindowsOwnPixelsWhereAWindowAboveItStands) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto grabber = make_x11_screen_grabber({"", GetParam()});
  Scene scene;
  ASSERT_TRUE(scene.set_up(*grabber));
  const xcb_window_t frame = scene.frame_window();
  ASSERT_FALSE(has_pixmap_of_its_own(frame)) << "no compositor runs: nothing redirects the frame yet";
  PaintingThread painter(scene.window.id(), std::nullopt);

  auto hold = grabber->hold_windows();
  // The first look already: it waits while the window draws anew where the bar stood.
  EXPECT_TRUE(scene.is_the_window(scene.own_copy(*grabber, *hold), *grabber));
  EXPECT_FALSE(has_pixmap_of_its_own(frame)) << "redirected for the look alone: the server paints it no longer";
  {
    auto own = scene.own_copy(*grabber, *hold);
    ASSERT_TRUE(own) << own.error();
    const auto picture = own->copy();
    const int bx = scene.bar_rect.x - scene.frame.x, by = scene.bar_rect.y - scene.frame.y;
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{30, 30}, std::pair{63, 63}})
      EXPECT_EQ(at(picture, bx + x, by + y), quarters[3]) << "where the bar stands: the window's own pixels";
  }
  // The screen still shows the bar over the window.
  auto screen = scene.screen_copy(*grabber);
  ASSERT_TRUE(screen);
  EXPECT_EQ(at(*screen, scene.bar_rect.x - scene.frame.x + 30, scene.bar_rect.y - scene.frame.y + 30), bar_colour);

  // Resized, it is read at its new size.
  scene.window.resize(520, 380);
  ASSERT_TRUE(test::eventually([&] {
    scene.window.pump();
    return scene.read_frame() && scene.window.client().width == 520 && scene.frame.width >= 520;
  }));
  EXPECT_TRUE(scene.own_copy_is_the_window(*grabber, *hold));

  // Mapped again (the window manager frames it anew), it is read anew.
  scene.window.unmap_and_map();
  ASSERT_TRUE(scene.read_frame());
  scene.bar->raise();
  EXPECT_TRUE(scene.own_copy_is_the_window(*grabber, *hold));
  const xcb_window_t new_frame = scene.frame_window();
  EXPECT_FALSE(has_pixmap_of_its_own(new_frame)) << "let go after the look";
}

// A window that does not draw again where the bar stood: its look fails after a short wait, and lets the
// window go.
TEST_P(X11WindowContents, AWindowThatDoesNotDrawWhereTheBarStoodIsNotRead) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto grabber = make_x11_screen_grabber({"", GetParam()});
  Scene scene;
  ASSERT_TRUE(scene.set_up(*grabber));
  const xcb_window_t frame = scene.frame_window();
  auto hold = grabber->hold_windows();
  const auto started = std::chrono::steady_clock::now();
  auto look = scene.own_copy(*grabber, *hold);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(look);
  EXPECT_EQ(look.error(), "the screen could not be read: the window is still being drawn");
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_FALSE(has_pixmap_of_its_own(frame));
  // Once it draws on its exposes, it is read.
  PaintingThread painter(scene.window.id(), std::nullopt);
  EXPECT_TRUE(scene.own_copy_is_the_window(*grabber, *hold));
}

// A capture pressed while a look waits for a window that never draws again where the bar stood: it
// takes about as long as a capture without the look, and ends while the look still waits; the look
// then fails as it does alone.
TEST_P(X11WindowContents, ACaptureDuringALookAtAWindowThatNeverDrawsIsNotHeldUp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto grabber = make_x11_screen_grabber({"", GetParam()});
  Scene scene;
  ASSERT_TRUE(scene.set_up(*grabber));
  const xcb_window_t frame = scene.frame_window();
  Display* d = scene.window.display();
  const auto screen_width = static_cast<std::uint32_t>(DisplayWidth(d, DefaultScreen(d)));
  const auto screen_height = static_cast<std::uint32_t>(DisplayHeight(d, DefaultScreen(d)));
  // What the capture window asks when the user presses Capture: the active window, the pointer, the screen.
  const auto capture = [&] {
    const auto started = std::chrono::steady_clock::now();
    const bool whole = grabber->foreground_window() && grabber->pointer() &&
                       grabber->grab(0, 0, screen_width, screen_height, true).has_value();
    return std::pair{whole, std::chrono::steady_clock::now() - started};
  };
  std::chrono::steady_clock::duration alone{};
  for (int i = 0; i < 3; ++i) {
    const auto [whole, took] = capture();
    ASSERT_TRUE(whole);
    alone = std::max(alone, took);
  }

  auto hold = grabber->hold_windows();
  std::optional<Result<HeldPicture>> look;
  std::atomic<bool> looked{false};
  std::thread looking([&] {
    look = scene.own_copy(*grabber, *hold);
    looked = true;
  });
  // The look waits for the drawing once its redirection of the frame is in place.
  const bool waiting = test::eventually([&] { return looked || has_pixmap_of_its_own(frame); });
  const auto [whole, during] = capture();
  const bool ended_before_the_look = !looked;
  looking.join();
  ASSERT_TRUE(waiting && look) << "the look never began";
  ASSERT_FALSE(*look) << "the window drew after all";
  EXPECT_EQ(look->error(), "the screen could not be read: the window is still being drawn");
  EXPECT_TRUE(whole);
  EXPECT_TRUE(ended_before_the_look) << "the capture waited for the look";
  const auto ms = [](auto t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t).count(); };
  EXPECT_LT(during, 2 * alone + std::chrono::milliseconds(200))
      << "a capture took " << ms(alone) << " ms alone and " << ms(during) << " ms during the look";
}

// A window without a frame (a window the window manager leaves alone), unmapped and mapped again while
// it is held: read as it has drawn itself.
TEST_P(X11WindowContents, AWindowMappedAgainIsReadAsItHasDrawnItself) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto grabber = make_x11_screen_grabber({"", GetParam()});
  SelfPaintingWindow window(120, 90, 300, 200, quarters[1], false);
  ASSERT_TRUE(window.ok());
  auto hold = grabber->hold_windows();
  const auto read = [&]() { return grabber->grab_window_bands(*hold, window.id(), 120, 90, 300, 200, std::vector<std::uint32_t>{200},
                                                              [](const std::uint8_t*, std::uint32_t, std::uint32_t) {}); };
  const auto reads_the_window = [&] {
    return test::eventually([&] {
      window.pump();
      auto got = read();
      return got && at(got->copy(), 150, 100) == quarters[1];
    });
  };
  ASSERT_TRUE(reads_the_window());
  window.unmap_and_map();
  EXPECT_TRUE(reads_the_window());
  EXPECT_FALSE(has_pixmap_of_its_own(static_cast<xcb_window_t>(window.id())));
  // A rectangle reaching past the window is not the window's.
  auto past = grabber->grab_window_bands(*hold, window.id(), 110, 90, 300, 200, std::vector<std::uint32_t>{200},
                                         [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "the screen could not be read");
}

// Looks whose pictures are all kept: the one after them is a copy of its own, as the screen's banded grab.
TEST_P(X11WindowContents, ALookWithEveryLentSegmentHeldIsACopyOfItsOwn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto grabber = make_x11_screen_grabber({"", GetParam()});
  Scene scene;
  ASSERT_TRUE(scene.set_up(*grabber));
  PaintingThread painter(scene.window.id(), std::nullopt);
  auto hold = grabber->hold_windows();
  std::vector<HeldPicture> kept;
  for (int i = 0; i < 4; ++i) {
    auto look = scene.own_copy(*grabber, *hold);
    ASSERT_TRUE(look) << "look " << i << ": " << look.error();
    kept.push_back(std::move(*look));
  }
  auto next = scene.own_copy(*grabber, *hold);
  EXPECT_TRUE(scene.is_the_window(next, *grabber));
  // The kept pictures are still the window's.
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_TRUE(scene.is_the_window(kept[i], *grabber)) << "picture " << i;
  // They keep their bytes after the grabber has gone, and the hold ends after it.
  std::vector<ScreenPicture> copies;
  for (const auto& picture : kept) copies.push_back(picture.copy());
  grabber.reset();
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i].copy().pixels, copies[i].pixels) << "picture " << i;
  hold.reset();
}

// A frame whose redirection the X server refuses: read from the screen, look after look.
TEST_P(X11WindowContents, AFrameThatCannotBeRedirectedIsReadFromTheScreen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  GrabberOptions options{"", GetParam()};
  options.redirection_refused = true;
  auto grabber = make_x11_screen_grabber(options);
  SelfPaintingWindow window(100, 120, 400, 200, quarters[2], false);
  ASSERT_TRUE(window.ok());
  PaintingThread painter(window.id(), quarters[2]);
  auto hold = grabber->hold_windows();
  for (int i = 0; i < 3; ++i) {
    bool read = false;
    std::string last = "never read";
    ASSERT_TRUE(test::eventually([&] {
      window.pump();
      auto got = grabber->grab_window_bands(*hold, window.id(), 100, 120, 400, 200, std::vector<std::uint32_t>{200},
                                            [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
      if (!got) {
        last = got.error();
        return false;
      }
      read = at(got->copy(), 200, 100) == quarters[2];
      return read;
    })) << "look " << i << ": " << last;
  }
  EXPECT_FALSE(has_pixmap_of_its_own(static_cast<xcb_window_t>(window.id())));
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, X11WindowContents, ::testing::Values(true, false));

// A compositing manager of the test's own, for as long as it lives.
class Compositor {
 public:
  Compositor() {
    char program[] = "xcompmgr";
    char* args[] = {program, nullptr};
    if (posix_spawnp(&pid_, program, nullptr, nullptr, args, environ) != 0) pid_ = 0;
  }
  ~Compositor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Whether it holds the screen's compositing-manager selection.
  bool running(Display* d) const {
    return pid_ > 0 && XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
  }

 private:
  pid_t pid_ = 0;
};

TEST(X11WindowContentsComposited, UnderACompositorTheHoldReadsTheSameAndItsEndLeavesTheCompositorsRedirection) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  {
    Compositor compositor;
    if (!test::eventually([&] { return compositor.running(d); }, std::chrono::milliseconds(5000)))
      GTEST_SKIP() << "no compositing manager could be started";
    auto grabber = make_x11_screen_grabber();
    Scene scene;
    ASSERT_TRUE(scene.set_up(*grabber));
    ASSERT_TRUE(has_pixmap_of_its_own(scene.frame_window()))
        << "the compositor redirects every frame";
    auto hold = grabber->hold_windows();
    // The compositor's pixmap is whole already: the first look is the window's, with no wait for a drawing.
    EXPECT_TRUE(scene.is_the_window(scene.own_copy(*grabber, *hold), *grabber));
    // Mapped again (framed anew): the first look after it too, once the compositor shows it.
    scene.window.unmap_and_map();
    ASSERT_TRUE(scene.read_frame());
    scene.bar->raise();
    ASSERT_TRUE(test::eventually([&] {
      scene.window.pump();
      scene.bar->pump();
      scene.bar->raise();
      const auto client = scene.window.client();
      if (const auto front = scene.reader->foreground(); front && front->id == scene.window.id()) scene.frame = front->frame;
      auto screen = scene.screen_copy(*grabber);
      return screen && at(*screen, client.x - scene.frame.x + 10, client.y - scene.frame.y + 10) == quarters[0] &&
             at(*screen, scene.bar_rect.x - scene.frame.x + 30, scene.bar_rect.y - scene.frame.y + 30) == bar_colour;
    }));
    EXPECT_TRUE(scene.is_the_window(scene.own_copy(*grabber, *hold), *grabber));
    const xcb_window_t frame = scene.frame_window();
    hold.reset();
    EXPECT_TRUE(has_pixmap_of_its_own(frame)) << "the compositor's redirection stays";
    // And the compositor still shows the window.
    EXPECT_TRUE(test::eventually([&] {
      scene.window.pump();
      auto screen = scene.screen_copy(*grabber);
      const auto client = scene.window.client();
      return screen && at(*screen, client.x - scene.frame.x + 10, client.y - scene.frame.y + 10) == quarters[0];
    }));
  }
  XCloseDisplay(d);
}

// An X server of the test's own whose screen has 16-bit pixels, for as long as it lives.
class SixteenBitServer {
 public:
  SixteenBitServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", "640x480x16", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char number[16] = {};
    if (pid_ > 0 && poll(&ready, 1, 10'000) == 1 && read(fds[0], number, sizeof number - 1) > 0)
      name_ = ":" + std::to_string(std::atoi(number));
    close(fds[0]);
  }
  ~SixteenBitServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }  // "" when it did not start

 private:
  pid_t pid_ = 0;
  std::string name_;
};

// A window whose pixels are of another format than the one read as it is: read from the screen (the
// windows above it in the copy), without being redirected.
TEST(X11WindowContentsOtherFormat, AWindowOfSixteenBitPixelsIsReadFromTheScreenWithoutARedirection) {
  SixteenBitServer server;
  if (server.name().empty()) GTEST_SKIP() << "no X server of 16-bit pixels could be started";
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(DefaultDepth(d, DefaultScreen(d)), 16);
  const int screen = DefaultScreen(d);
  const auto window_at = [&](int x, int y, int w, int h, unsigned long pixel) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = pixel;
    const Window made = XCreateWindow(d, RootWindow(d, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, made);
    return made;
  };
  const Window window = window_at(50, 40, 300, 200, WhitePixel(d, screen));
  window_at(250, 180, 60, 40, BlackPixel(d, screen));  // over the window's corner
  XSync(d, False);
  auto grabber = make_x11_screen_grabber({server.name(), true});
  auto hold = grabber->hold_windows();
  auto own = grabber->grab_window_bands(*hold, window, 50, 40, 300, 200, std::vector<std::uint32_t>{100, 200},
                                        [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
  ASSERT_TRUE(own) << own.error();
  auto shown = grabber->grab(50, 40, 300, 200, false);
  ASSERT_TRUE(shown) << shown.error();
  const auto picture = own->copy();
  EXPECT_EQ(picture.pixels, shown->pixels) << "the screen's copy";
  EXPECT_EQ(at(picture, 10, 10), (Colour{255, 255, 255}));
  EXPECT_EQ(at(picture, 230, 170), (Colour{0, 0, 0})) << "the window above it, as on the screen";
  EXPECT_FALSE(has_pixmap_of_its_own(static_cast<xcb_window_t>(window), server.name().c_str()))
      << "not redirected for a copy of the screen";
  hold.reset();
  grabber.reset();
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tessaril::platform::x11
