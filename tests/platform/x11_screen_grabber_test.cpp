// The X11 screen grab on the test display: a window painted in four known
// colours is found at its place, by shared memory and by the plain image
// request alike, and in bands into segments lent to the pictures, which
// keep their bytes while the screen is grabbed again; a rectangle past the
// screen is refused; the pointer is where it was put.
#include "platform/linux/x11_screen_grabber.h"

#include "support/eventually.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tessaril::platform::x11 {
namespace {

struct Colour {
  std::uint8_t r, g, b;
};
constexpr Colour quarters[4] = {{250, 20, 30}, {10, 200, 40}, {20, 30, 240}, {200, 190, 10}};

// A window of its own connection, at (x, y), its four quarters painted.
class PaintedWindow {
 public:
  PaintedWindow(int x, int y, int w, int h) : w_(w), h_(h) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes a{};
    a.override_redirect = True;  // placed exactly where asked, whatever window manager runs
    a.background_pixel = BlackPixel(display_, screen);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XSelectInput(display_, window_, ExposureMask);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XEvent e;
    do XNextEvent(display_, &e);
    while (e.type != Expose);
    paint();
  }
  ~PaintedWindow() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void fill(Colour c) {
    XSetForeground(display_, gc_, (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | c.b);
    XFillRectangle(display_, window_, gc_, 0, 0, w_, h_);
    XSync(display_, False);
  }
  void paint() {
    for (int q = 0; q < 4; ++q) {
      const auto c = quarters[q];
      XSetForeground(display_, gc_, (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | c.b);
      XFillRectangle(display_, window_, gc_, (q % 2) * w_ / 2, (q / 2) * h_ / 2, w_ / 2, h_ / 2);
    }
    XSync(display_, False);
  }
  void warp_pointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  int w_, h_;
};

Colour at(const ScreenPicture& p, std::uint32_t x, std::uint32_t y) {
  const auto* px = &p.pixels[(std::size_t{y} * p.width + x) * 4];
  return {px[2], px[1], px[0]};
}

bool same(Colour a, Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class X11Grab : public ::testing::TestWithParam<bool> {};

TEST_P(X11Grab, FindsAPaintedWindowAtItsPlace) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  PaintedWindow window(100, 60, 200, 120);
  ASSERT_TRUE(window.ok());
  auto grabber = make_x11_screen_grabber({"", GetParam()});
  // The window is drawn once its paint has reached the server; a compositor may take a moment more.
  std::optional<ScreenPicture> picture;
  const bool seen = test::eventually([&] {
    auto got = grabber->grab(90, 50, 220, 140, true);
    if (!got) return false;
    picture = std::move(*got);
    const auto c = at(*picture, 10 + 50, 10 + 30);
    return c.r == quarters[0].r && c.g == quarters[0].g && c.b == quarters[0].b;
  });
  ASSERT_TRUE(seen);
  ASSERT_EQ(picture->width, 220u);
  ASSERT_EQ(picture->height, 140u);
  ASSERT_EQ(picture->pixels.size(), 220u * 140 * 4);
  // The centre of each quarter, in the picture's own pixels (the window starts at 10, 10).
  const std::pair<int, int> centres[4] = {{60, 40}, {160, 40}, {60, 100}, {160, 100}};
  for (int q = 0; q < 4; ++q) {
    const auto c = at(*picture, 10 + centres[q].first, 10 + centres[q].second);
    EXPECT_EQ(c.r, quarters[q].r) << q;
    EXPECT_EQ(c.g, quarters[q].g) << q;
    EXPECT_EQ(c.b, quarters[q].b) << q;
  }
  // The window's own corners are at its place; outside it is not the window.
  const auto corner = at(*picture, 10, 10);
  EXPECT_EQ(corner.r, quarters[0].r);
  const auto last = at(*picture, 10 + 199, 10 + 119);
  EXPECT_EQ(last.b, quarters[3].b);
  EXPECT_EQ(last.r, quarters[3].r);
  const auto outside = at(*picture, 5, 5);
  EXPECT_FALSE(outside.r == quarters[0].r && outside.g == quarters[0].g && outside.b == quarters[0].b);

  window.warp_pointer(150, 90);
  EXPECT_EQ(grabber->pointer().value_or(PhysicalPoint{-1, -1}).x, 150);
  EXPECT_EQ(grabber->pointer().value_or(PhysicalPoint{-1, -1}).y, 90);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, X11Grab, ::testing::Values(true, false));

TEST(X11GrabBands, EachBandIsInPlaceWhenHandedAndHeldPicturesKeepTheirBytes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  PaintedWindow window(100, 60, 200, 120);
  ASSERT_TRUE(window.ok());
  auto grabber = make_x11_screen_grabber();
  std::optional<ScreenPicture> whole;
  ASSERT_TRUE(test::eventually([&] {
    auto got = grabber->grab(90, 50, 220, 140, false);
    if (!got || !same(at(*got, 60, 40), quarters[0]) || !same(at(*got, 160, 100), quarters[3])) return false;
    whole = std::move(*got);
    return true;
  }));

  // Each band's rows are in place when it is handed over; together they are the plain grab's bytes.
  const std::uint32_t ends[] = {20, 70, 70, 139, 140};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> handed;
  std::vector<std::uint8_t> seen(whole->pixels.size());
  auto banded = grabber->grab_bands(90, 50, 220, 140, ends, [&](const std::uint8_t* pixels, std::uint32_t from,
                                                               std::uint32_t to) {
    handed.emplace_back(from, to);
    std::copy(pixels + std::size_t{from} * 220 * 4, pixels + std::size_t{to} * 220 * 4,
              seen.begin() + std::ptrdiff_t(from) * 220 * 4);
  });
  ASSERT_TRUE(banded) << banded.error();
  using Band = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(handed, (std::vector<Band>{{0, 20}, {20, 70}, {70, 139}, {139, 140}}));
  EXPECT_EQ(seen, whole->pixels);
  EXPECT_EQ(banded->copy().pixels, whole->pixels);

  // Pictures held while the window changes keep what they were grabbed with, more of them than
  // the grabber lends segments for; one let go is written again.
  const Colour fills[] = {{240, 240, 240}, {5, 5, 5}, {130, 20, 200}, {20, 130, 90}, {90, 90, 10}};
  std::vector<platform::HeldPicture> held;
  for (const auto& fill : fills) {
    window.fill(fill);
    ASSERT_TRUE(test::eventually([&] {
      auto got = grabber->grab_bands(90, 50, 220, 140, ends, [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
      if (!got || !same(at(got->copy(), 60, 40), fill)) return false;
      held.push_back(std::move(*got));
      return true;
    }));
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    const auto picture = held[i].copy();
    EXPECT_TRUE(same(at(picture, 60, 40), fills[i])) << i;
    EXPECT_TRUE(same(at(picture, 209, 129), fills[i])) << i;
    EXPECT_FALSE(same(at(picture, 5, 5), fills[i])) << i;  // outside the window
  }
  held.clear();
  window.paint();
  EXPECT_TRUE(test::eventually([&] {
    auto again = grabber->grab_bands(90, 50, 220, 140, ends, [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
    return again && again->copy().pixels == whole->pixels;
  }));

  // Past the screen, as the plain grab.
  auto past = grabber->grab_bands(-1, 0, 10, 10, ends, [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().starts_with("the screen could not be read")) << past.error();
}

TEST(X11GrabRefusal, ARectanglePastTheScreenOrWithoutSizeIsNotRead) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  auto grabber = make_x11_screen_grabber();
  for (auto [x, y, w, h] : {std::tuple{-1, 0, 10u, 10u}, std::tuple{0, 0, 100000u, 10u}, std::tuple{0, 0, 0u, 10u}}) {
    auto got = grabber->grab(x, y, w, h, true);
    ASSERT_FALSE(got) << x << " " << w;
    EXPECT_TRUE(got.error().starts_with("the screen could not be read")) << got.error();
  }
  // The same grabber still reads the whole screen, up to its last row and column, and again past it not.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const auto w = static_cast<std::uint32_t>(DisplayWidth(d, DefaultScreen(d)));
  const auto h = static_cast<std::uint32_t>(DisplayHeight(d, DefaultScreen(d)));
  XCloseDisplay(d);
  auto whole = grabber->grab(0, 0, w, h, false);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->pixels.size(), std::size_t{w} * h * 4);
  EXPECT_TRUE(grabber->grab(1, 0, w - 1, h, false));
  EXPECT_FALSE(grabber->grab(1, 0, w, h, false));
  EXPECT_FALSE(grabber->grab(0, 1, w, h, false));
  auto nowhere = make_x11_screen_grabber({"unix:9999", true});
  auto got = nowhere->grab(0, 0, 10, 10, true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the screen could not be read");
  EXPECT_FALSE(nowhere->pointer());
  EXPECT_FALSE(nowhere->foreground_window());
}

}  // namespace
}  // namespace tessaril::platform::x11
