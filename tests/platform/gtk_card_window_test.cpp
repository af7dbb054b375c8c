// A companion card on the real GTK shell under openbox: it opens where it was
// put at its size, kept above, out of the taskbar, without taking the keyboard
// from the window the user works in (though it would take it when clicked),
// cannot be resized by the user, and takes the new size and place its page asks for.
#include "platform/linux/gtk_shell.h"
#include "platform/linux/x11_work_windows.h"
#include "support/gtk_host.h"
#include "support/x11_window.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;

TEST(GtkCardWindow, OpensBesideTheWorkWithoutTakingTheKeyboard) {
  auto* host = GtkHost::get();
  if (!host) GTEST_SKIP() << "needs an X display (the test command provides one)";
  auto& gtk = host->shell();
  auto x11 = platform::x11::make_x11_work_windows();

  platform::WindowOptions work;
  work.label = "work";
  work.title = "The user's work";
  work.inner_size = {500, 400};
  work.outer_position = platform::LogicalPoint{20, 20};
  ASSERT_TRUE(gtk.create_window(work));
  ASSERT_TRUE(gtk.focus_window("work"));
  ASSERT_TRUE(host->run_until([&] { return gtk.is_focused("work").value_or(false); }));

  platform::CardWindowOptions card;
  card.label = "resume";
  card.title = "Back to your work";
  card.url = "about:blank";
  card.inner_size = {380, 360};
  card.position = {600, 300};
  ASSERT_TRUE(gtk.open_card_window(card));
  EXPECT_FALSE(gtk.open_card_window(card)) << "a second card of the same label";

  auto find = [&]() -> std::optional<platform::StackedWindow> {
    for (const auto& w : x11->stacking())
      if (w.title == "Back to your work") return w;
    return std::nullopt;
  };
  std::optional<platform::StackedWindow> seen;
  ASSERT_TRUE(host->run_until([&] {
    seen = find();
    auto at = x11_window_geometry("Back to your work");
    return seen && seen->above && at && at->width == 380 && at->height == 360;
  }, 10s));
  EXPECT_FALSE(seen->passive);  // takes the keyboard when the user clicks it
  EXPECT_TRUE(seen->tool);     // kept out of the taskbar
  EXPECT_FALSE(seen->other_workspace);
  auto at = x11_window_geometry("Back to your work");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->outer_x, 600);
  EXPECT_EQ(at->outer_y, 300);
  // The card is in front, yet the keyboard stays where the user works.
  host->run_until([] { return false; }, 300ms);
  EXPECT_TRUE(gtk.is_focused("work").value_or(false));
  EXPECT_FALSE(gtk.is_focused("resume").value_or(true));
  EXPECT_TRUE(gtk.has_webview("resume"));
  // The window manager lets the user move and close the card, never resize it.
  std::vector<std::string> actions;
  EXPECT_TRUE(host->run_until([&] {
    actions = x11_allowed_actions("Back to your work");
    return std::find(actions.begin(), actions.end(), "_NET_WM_ACTION_MOVE") != actions.end();
  })) << "openbox names the card's allowed actions";
  EXPECT_EQ(std::find(actions.begin(), actions.end(), "_NET_WM_ACTION_RESIZE"), actions.end())
      << "the card can be resized";

  auto placed = gtk.place_card_window("resume", {380, 200}, {600, 460});
  ASSERT_TRUE(placed) << placed.error();
  std::optional<XGeometry> now;
  EXPECT_TRUE(host->run_until([&] {
    now = x11_window_geometry("Back to your work");
    return now && now->width == 380 && now->height == 200 && now->outer_x == 600 && now->outer_y == 460;
  }, 10s)) << (now ? std::to_string(now->outer_x) + "," + std::to_string(now->outer_y) + " " +
                         std::to_string(now->width) + "x" + std::to_string(now->height)
                   : std::string("not found"))
      << " gtk " << gtk.inner_size("resume").value_or(platform::PhysicalSize{}).height;
  EXPECT_FALSE(gtk.place_card_window("nothing", {380, 200}, {0, 0}));

  gtk.destroy_window("resume");
  gtk.destroy_window("work");
  EXPECT_TRUE(host->run_until([&] { return !gtk.has_window("resume") && !gtk.has_window("work"); }));
}

}  // namespace
}  // namespace tessaril::test
