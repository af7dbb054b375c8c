// A web view on the real GTK shell under a window manager without a
// compositor: where another window stood over the page and went, the page is
// drawn again, not left as an empty patch.
#include "platform/linux/gtk_shell.h"
#include "support/gtk_host.h"
#include "support/x11_window.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using Colour = std::array<int, 3>;

TEST(GtkWebViewOnX11, APageIsDrawnAgainWhereAWindowOverItWent) {
  auto* host = GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  auto& gtk = host->shell();
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(x);
  Atom cm = XInternAtom(x.get(), "_NET_WM_CM_S0", False);
  if (XGetSelectionOwner(x.get(), cm) != None) GTEST_SKIP() << "a compositor keeps every window's picture";

  platform::WindowOptions o;
  o.label = "repaint";
  o.title = "A page under a notice";
  o.inner_size = {400, 300};
  o.outer_position = platform::LogicalPoint{100, 100};
  o.background = {255, 255, 255, 255};
  ASSERT_TRUE(gtk.create_window(o));
  platform::WebViewOptions page;
  page.label = "repaint-page";
  page.url = "data:text/html,<html><body style='margin:0;background:rgb(20,120,60)'></body></html>";
  page.background = {255, 255, 255, 255};
  page.bounds = {0, 0, 400, 300};
  ASSERT_TRUE(gtk.add_webview("repaint", page));

  // A point inside the page: wherever the window manager put the frame, the
  // client area starts at or after (100, 100) and is 400 × 300.
  const Colour green{20, 120, 60};
  Colour seen{};
  ASSERT_TRUE(host->run_until([&] { return (seen = x11_screen_pixel(x.get(), 300, 300)) == green; }, 20s))
      << "the page was never drawn: " << seen[0] << " " << seen[1] << " " << seen[2];

  // A window of another program (a notice, say) over a part of the page, then gone.
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0xff00ff;
  const ::Window notice = XCreateWindow(x.get(), DefaultRootWindow(x.get()), 250, 250, 120, 80, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(x.get(), notice);
  XSync(x.get(), False);
  ASSERT_TRUE(host->run_until([&] { return x11_screen_pixel(x.get(), 300, 300) == Colour{255, 0, 255}; }, 5s));
  host->run_until([] { return false; }, 300ms);
  XDestroyWindow(x.get(), notice);
  XSync(x.get(), False);

  EXPECT_TRUE(host->run_until([&] { return (seen = x11_screen_pixel(x.get(), 300, 300)) == green; }, 5s))
      << "where the notice was, the screen shows " << seen[0] << " " << seen[1] << " " << seen[2];
  gtk.destroy_window("repaint");
  host->run_until([&] { return !gtk.has_window("repaint"); }, 5s);
}

}  // namespace
}  // namespace tessaril::test
