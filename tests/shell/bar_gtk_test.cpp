// The floating bar as a real window under an EWMH window manager (the test
// command runs this under Xvfb with openbox): its place and size, the window
// manager's state of it, the focus it never takes, its place above a window
// raised after it, and, with a compositor, the desktop showing through where
// its page draws nothing.
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "shell/app_handle.h"
#include "shell/bar.h"
#include "shell/labels.h"
#include "shell/tasks.h"
#include "support/gtk_host.h"
#include "support/recording_opener.h"
#include "support/x11_window.h"

#include "platform/linux/x11_own_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace tessaril;
using namespace std::chrono_literals;
namespace labels = shell::labels;

namespace {

// The bar's page as the real one looks at rest: nothing but a round red
// mark in the middle of a transparent page.
constexpr const char* bar_page = R"(<!DOCTYPE html><html><head><style>
html, body { margin: 0; height: 100%; background: transparent; overflow: hidden; }
.dot { position: absolute; left: 8px; top: 8px; width: 48px; height: 48px; border-radius: 24px; background: rgb(255, 0, 0); }
</style></head><body><div class="dot"></div><script>
window.seen = [];
for (const name of ["mouseenter", "pointerdown", "mouseleave"])
  document.documentElement.addEventListener(name, () => { if (!window.seen.includes(name)) window.seen.push(name); });
window.crossings = [];
document.documentElement.addEventListener("mouseenter", () => window.crossings.push("in"));
document.documentElement.addEventListener("mouseleave", () => window.crossings.push("out"));
</script></body></html>)";

// The X server as a window manager's client sees it, over a connection of its own.
struct X {
  Display* display = XOpenDisplay(nullptr);
  ~X() {
    if (display) XCloseDisplay(display);
  }
  Atom atom(const char* name) const { return XInternAtom(display, name, False); }
  std::vector<unsigned long> longs(::Window window, const char* property, Atom type) const {
    return platform::x11::longs(display, window, atom(property), type, 1024);
  }
  ::Window root() const { return DefaultRootWindow(display); }
  unsigned long active() const {
    auto v = longs(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? 0 : v[0];
  }
  std::vector<unsigned long> stacking() const { return longs(root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW); }
  // The client window of this process titled `title`.
  unsigned long client(const std::string& title) const {
    for (auto w : longs(root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
      char* name = nullptr;
      bool same = false;
      if (XFetchName(display, w, &name) && name) {
        same = title == name;
        XFree(name);
      }
      if (same) return w;
    }
    return 0;
  }
  std::vector<std::string> state(::Window window) const {
    std::vector<std::string> out;
    for (auto a : longs(window, "_NET_WM_STATE", XA_ATOM)) {
      char* name = XGetAtomName(display, a);
      if (name) {
        out.emplace_back(name);
        XFree(name);
      }
    }
    return out;
  }
  // One pixel of the screen as it is shown, r g b.
  std::array<int, 3> pixel(int x, int y) const { return test::x11_screen_pixel(display, x, y); }
};

// A program started for the test and ended with it.
struct Child {
  pid_t pid = -1;
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = -1;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

struct Bar {
  test::GtkHost& host;
  test::RecordingOpener opener;
  runtime::Runtime runtime{1, 1};
  runtime::SystemClock clock{runtime.executor()};
  std::shared_ptr<shell::TaskExecutors> tasks =
      std::make_shared<shell::TaskExecutors>(shell::TaskExecutors{runtime.executor(), runtime.blocking()});
  shell::AppHandle app{host.shell(), opener, clock, tasks};
  X x;

  explicit Bar(test::GtkHost& h) : host(h) {
    host.serve([](const platform::SchemeRequest& request) {
      if (request.path == "/bar.html") return platform::SchemeResponse{200, "text/html", {}, bar_page};
      return platform::SchemeResponse{404, "text/plain", {}, "not here"};
    });
  }
  ~Bar() {
    host.shell().destroy_window("other");
    host.shell().destroy_window("behind");
    host.shell().destroy_window("front");
    host.close_and_stop(labels::bar, runtime);
    host.serve({});
  }
  // The JSON result of `script` in the bar's page; empty when it gave none.
  std::string ask(const std::string& script) {
    auto answer = std::make_shared<std::optional<platform::Result<std::string>>>();
    if (!host.shell().evaluate_script_for_result(labels::bar, script,
                                                 [answer](platform::Result<std::string> r) { *answer = std::move(r); }))
      return {};
    host.run_until([&] { return answer->has_value(); }, 10s);
    return answer->has_value() && **answer ? ***answer : std::string();
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return host.run_until(done, limit);
  }
  // Turns the loop for a moment, so the window manager has answered what was asked of it.
  void pause(std::chrono::milliseconds time = 500ms) {
    const auto end = std::chrono::steady_clock::now() + time;
    host.run_until([end] { return std::chrono::steady_clock::now() >= end; }, time + 1s);
  }
  // Where the bar's window stands, "x,y widthxheight", once it stands at x,y
  // width wide (and 64 high), or as it stands after a while.
  std::string stands(int at_x, int at_y, int width) {
    std::optional<test::XGeometry> g;
    until([&] {
      g = test::x11_window_geometry("Tessaril is recording");
      return g && g->outer_x == at_x && g->outer_y == at_y && g->width == width && g->height == 64;
    }, 3s);
    return g ? std::to_string(g->outer_x) + "," + std::to_string(g->outer_y) + " " + std::to_string(g->width) + "x" +
                   std::to_string(g->height)
             : std::string("not shown");
  }
  // A plain window, activated; its X client window.
  unsigned long normal_window(const std::string& label, const std::string& title, platform::Rgba colour,
                              platform::LogicalRect at) {
    platform::WindowOptions o;
    o.label = label;
    o.title = title;
    o.background = colour;
    o.inner_size = {at.width, at.height};
    o.outer_position = platform::LogicalPoint{at.x, at.y};
    EXPECT_TRUE(host.shell().create_window(o));
    EXPECT_TRUE(host.shell().focus_window(label));
    unsigned long window = 0;
    until([&] { return (window = x.client(title)) != 0 && x.active() == window; });
    return window;
  }
};

}  // namespace

// Each test's bar, on the test command's display; skipped without one.
class FloatingBarOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = test::GtkHost::get();
    if (!host_) GTEST_SKIP() << "needs an X display (the test command provides one)";
    bar_.emplace(*host_);
    ASSERT_TRUE(bar_->x.display);
  }
  // The program the user works in: a plain window, activated; its X client window.
  unsigned long other_program() {
    return bar_->normal_window("other", "Another program", {240, 240, 240, 255}, {100, 100, 400, 300});
  }
  test::GtkHost* host_ = nullptr;
  std::optional<Bar> bar_;
};

TEST_F(FloatingBarOnX11, FloatsAtTheWorkAreasCornerAboveEverythingAndNeverTakesTheFocus) {
  auto* host = host_;
  Bar& b = *bar_;
  const unsigned long other = other_program();
  ASSERT_NE(other, 0u);
  ASSERT_EQ(b.x.active(), other);

  shell::open_bar(b.app);
  std::optional<test::XGeometry> geometry;
  // The screen is 1280 × 800 with no panel: the work area is all of it.
  ASSERT_TRUE(b.until([&] {
    geometry = test::x11_window_geometry("Tessaril is recording");
    return geometry && geometry->outer_x == 1200 && geometry->outer_y == 720;
  })) << (geometry ? std::to_string(geometry->outer_x) + "," + std::to_string(geometry->outer_y) : "no window");
  EXPECT_EQ(geometry->width, 64);
  EXPECT_EQ(geometry->height, 64);

  const unsigned long bar = b.x.client("Tessaril is recording");
  ASSERT_NE(bar, 0u);
  auto has = [](const std::vector<std::string>& state, const char* want) {
    return std::find(state.begin(), state.end(), want) != state.end();
  };
  std::vector<std::string> state;
  b.until([&] {
    state = b.x.state(bar);
    return has(state, "_NET_WM_STATE_ABOVE") && has(state, "_NET_WM_STATE_SKIP_TASKBAR") &&
           has(state, "_NET_WM_STATE_SKIP_PAGER");
  });
  for (const char* want : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_TRUE(has(state, want)) << want;
  // On every workspace: a window manager that keeps no sticky state (openbox)
  // puts the window on all desktops instead (Xlib widens the 32-bit value).
  const auto desktop = b.x.longs(bar, "_NET_WM_DESKTOP", XA_CARDINAL);
  EXPECT_TRUE(has(state, "_NET_WM_STATE_STICKY") || (desktop.size() == 1 && (desktop[0] & 0xFFFFFFFFul) == 0xFFFFFFFFul))
      << (desktop.empty() ? std::string("no desktop") : std::to_string(desktop[0]));
  b.pause();
  EXPECT_EQ(b.x.active(), other) << "opening it activated it";

  // Hidden and shown again, as it steps aside and comes back.
  shell::show_bar(host->shell(), false);
  b.until([&] { return !test::x11_window_geometry("Tessaril is recording"); });
  shell::show_bar(host->shell(), true);
  b.until([&] { return test::x11_window_geometry("Tessaril is recording").has_value(); });
  b.pause();
  EXPECT_EQ(b.x.active(), other) << "showing it again activated it";
  geometry = test::x11_window_geometry("Tessaril is recording");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->outer_x, 1200);
  EXPECT_EQ(geometry->outer_y, 720);
  EXPECT_TRUE(has(b.x.state(bar), "_NET_WM_STATE_ABOVE")) << "kept above when shown again";

  // A click on it: the pointer reaches its page, the focus stays where it was.
  run("xdotool mousemove --sync 600 400");
  run("xdotool mousemove --sync 1232 752 click 1");
  run("xdotool mousemove --sync 600 400");
  EXPECT_TRUE(b.until([&] { return b.ask("window.seen.join()") == R"("mouseenter,pointerdown,mouseleave")"; }))
      << "the page heard " << b.ask("window.seen.join()");
  EXPECT_EQ(b.x.active(), other) << "a click on it activated it";
  EXPECT_EQ(host->shell().is_in_front("other").value_or(false), true);

  // A normal window raised over its place afterwards stays under it.
  const unsigned long cover =
      b.normal_window("behind", "A window over the corner", {0, 90, 200, 255}, {1000, 500, 280, 300});
  ASSERT_NE(cover, 0u);
  b.pause();
  const auto order = b.x.stacking();
  const auto at_bar = std::find(order.begin(), order.end(), bar);
  const auto at_cover = std::find(order.begin(), order.end(), cover);
  ASSERT_NE(at_bar, order.end());
  ASSERT_NE(at_cover, order.end());
  EXPECT_GT(at_bar - order.begin(), at_cover - order.begin()) << "the raised window went above the bar";
}

TEST_F(FloatingBarOnX11, WithACompositorTheDesktopShowsThroughWhereItsPageDrawsNothing) {
  auto* host = host_;
  if (std::system("command -v xcompmgr >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xcompmgr (scripts/setup.sh)";
  Bar& b = *bar_;
  Child compositor({"xcompmgr"});
  ASSERT_GT(compositor.pid, 0);
  ASSERT_TRUE(b.until([&] { return XGetSelectionOwner(b.x.display, b.x.atom("_NET_WM_CM_S0")) != None; }))
      << "the compositor did not start";
  // A window of one colour behind the bar's corner, with a page of its own
  // in a corner away from the bar's, made first as the main window's are.
  b.normal_window("behind", "Behind the bar", {0, 90, 200, 255}, {1100, 620, 180, 180});
  platform::WebViewOptions page;
  page.label = "behind-page";
  page.url = "about:blank";
  page.bounds = {0, 0, 20, 20};
  ASSERT_TRUE(host->shell().add_webview("behind", page));
  b.pause(1000ms);

  shell::open_bar(b.app);
  ASSERT_TRUE(b.until([&] {
    auto g = test::x11_window_geometry("Tessaril is recording");
    return g && g->outer_x == 1200 && g->outer_y == 720;
  }));
  // The page has drawn its mark in the middle; its corner shows the window behind.
  std::array<int, 3> middle{}, corner{};
  EXPECT_TRUE(b.until([&] {
    middle = b.x.pixel(1232, 752);
    corner = b.x.pixel(1201, 721);
    return middle[0] > 200 && middle[1] < 60 && corner == std::array<int, 3>{0, 90, 200};
  })) << "middle " << middle[0] << " " << middle[1] << " " << middle[2] << ", corner " << corner[0] << " "
      << corner[1] << " " << corner[2];
}

// Stepping aside and back, as the bar does while the Tessaril window is in
// front: a large window takes the front, the bar hides, another takes the
// front, the bar shows again. Each time it stands where it stood, also after
// the page has dragged it, and showing it activates nothing.
TEST_F(FloatingBarOnX11, ComesBackWhereItStoodEachTimeItStepsAside) {
  auto* host = host_;
  Bar& b = *bar_;
  const unsigned long other = other_program();
  ASSERT_NE(other, 0u);
  shell::open_bar(b.app);
  auto at = [&](int x, int y) {
    std::optional<test::XGeometry> g;
    const bool there = b.until([&] {
      g = test::x11_window_geometry("Tessaril is recording");
      return g && g->outer_x == x && g->outer_y == y;
    }, 5s);
    return there ? std::string("there")
                 : g ? std::to_string(g->outer_x) + "," + std::to_string(g->outer_y) : std::string("not shown");
  };
  ASSERT_EQ(at(1200, 720), "there");

  struct Round {
    const char* what;
    std::optional<platform::PhysicalPoint> drag;
    int x, y;
  };
  const Round rounds[] = {{"never moved", {}, 1200, 720},
                          {"never moved, again", {}, 1200, 720},
                          {"dragged first", platform::PhysicalPoint{1100, 600}, 1100, 600},
                          {"after the drag, again", {}, 1100, 600}};
  bool front_made = false;
  for (const auto& round : rounds) {
    if (round.drag) {
      ASSERT_TRUE(host->shell().set_outer_position(labels::bar, *round.drag)) << round.what;
      ASSERT_EQ(at(round.drag->x, round.drag->y), "there") << round.what;
    }
    // The large window in front: the bar steps aside.
    if (!front_made) {
      b.normal_window("front", "A large window", {30, 30, 30, 255}, {0, 0, 1100, 700});
      front_made = true;
    } else {
      ASSERT_TRUE(host->shell().focus_window("front"));
    }
    shell::show_bar(host->shell(), false);
    b.until([&] { return !test::x11_window_geometry("Tessaril is recording"); });
    // Another program in front again: the bar comes back.
    ASSERT_TRUE(host->shell().focus_window("other"));
    b.until([&] { return b.x.active() == other; });
    shell::show_bar(host->shell(), true);
    EXPECT_EQ(at(round.x, round.y), "there") << round.what;
    b.pause();
    EXPECT_EQ(b.x.active(), other) << round.what << ": showing it again activated it";
  }
}

// The pill opened and closed again in quick turns, as a hover, a click and
// the pointer leaving ask it: each time the window ends at the size and place
// asked last, whatever the window manager still had to answer of the one before.
TEST_F(FloatingBarOnX11, EndsAtTheSizeAskedLastHoweverQuickTheTurns) {
  Bar& b = *bar_;
  shell::open_bar(b.app);
  const auto stands = [&](int x, int y, int width) { return b.stands(x, y, width); };
  ASSERT_EQ(stands(1200, 720, 64), "1200,720 64x64");
  // Rarely a turn goes wrong; many of them show it in most runs.
  std::vector<int> gaps;
  for (int round = 0; round < 3; ++round)
    for (const int gap : {0, 5, 15, 30, 50, 80, 120, 200, 300, 500, 0, 10, 40, 250, 400})
      gaps.push_back(gap);
  for (const int gap : gaps) {
    shell::expand_bar(b.app, true, true);
    b.pause(std::chrono::milliseconds(gap));
    shell::expand_bar(b.app, false, false);
    EXPECT_EQ(stands(1200, 720, 64), "1200,720 64x64") << "closed " << gap << " ms after it opened";
    shell::expand_bar(b.app, true, true);
    EXPECT_EQ(stands(682, 720, 582), "682,720 582x64") << "opened after a turn of " << gap << " ms";
    shell::expand_bar(b.app, false, false);
    b.pause(std::chrono::milliseconds(gap));
  }
  ASSERT_EQ(stands(1200, 720, 64), "1200,720 64x64");

  // What GTK can still do after the close, answering the opening late: the
  // opening's hints and size set again. The closed size comes back.
  const unsigned long window = b.x.client("Tessaril is recording");
  ASSERT_NE(window, 0u);
  XSizeHints late{};
  late.flags = PMinSize | PMaxSize;
  late.min_width = late.max_width = 582;
  late.min_height = late.max_height = 64;
  XSetWMNormalHints(b.x.display, window, &late);
  XResizeWindow(b.x.display, window, 582, 64);
  XFlush(b.x.display);
  EXPECT_EQ(stands(1200, 720, 64), "1200,720 64x64") << "after a late answer to the opening";
}

// What the window manager can still do to the closed bar after the program's
// last request, done behind the program's back: openbox keeps a window that
// grows past the screen's edge on screen (at 1280 - 582 for the open bar's
// width), and that move can land after the closing's own move, or come with a
// late answer to the opening that the closing's size then follows without a
// move. Each time the closed bar comes back to its place as well as its size.
TEST_F(FloatingBarOnX11, ComesBackToItsPlaceWhenTheWindowManagerMovedItLate) {
  Bar& b = *bar_;
  shell::open_bar(b.app);
  const auto stands_closed = [&] { return b.stands(1200, 720, 64); };
  ASSERT_EQ(stands_closed(), "1200,720 64x64");
  const unsigned long window = b.x.client("Tessaril is recording");
  ASSERT_NE(window, 0u);
  const auto size = [&](int width) {
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = 64;
    XSetWMNormalHints(b.x.display, window, &hints);
    XResizeWindow(b.x.display, window, width, 64);
    XFlush(b.x.display);
  };
  // Until the window manager has done it (the program looks at the window only after a moment).
  const auto stands_at = [&](int x, int width) {
    return b.until([&] {
      auto now = test::x11_window_geometry("Tessaril is recording");
      return now && now->outer_x == x && now->width == width;
    }, 2s);
  };
  struct Row {
    const char* name;
    bool opened_first;  // the program opened and closed the bar just before
    bool grown_first;   // the opening's late size, granted and kept on screen, before the move
  };
  const Row rows[] = {
      {"moved at rest", false, false},
      {"moved just after an opening and a closing", true, false},
      {"grown and shrunk back at rest", false, true},
      {"grown and shrunk back just after an opening and a closing", true, true},
  };
  for (const auto& row : rows) {
    if (row.opened_first) {
      shell::expand_bar(b.app, true, true);
      shell::expand_bar(b.app, false, false);
      EXPECT_EQ(stands_closed(), "1200,720 64x64") << row.name;
    }
    if (row.grown_first) {
      size(582);
      EXPECT_TRUE(stands_at(1280 - 582, 582)) << row.name << ": the window manager left the grown window in place";
      size(64);
    } else {
      XMoveWindow(b.x.display, window, 1280 - 582, 720);
      XFlush(b.x.display);
      EXPECT_TRUE(stands_at(1280 - 582, 64)) << row.name << ": the window manager did not move the window";
    }
    EXPECT_EQ(stands_closed(), "1200,720 64x64") << row.name;
  }
}

// The pill opened or closed under a still pointer, or as the pointer leaves,
// with the program's loop busy meanwhile as under load: once the window has
// settled, the page has heard where the pointer is, over the bar or away from
// it. The X server sends no pointer event when a window moves under a still
// pointer, so the crossings GDK makes up as the page's view takes its new
// size come from where the pointer last was in the window.
TEST_F(FloatingBarOnX11, ThePageHearsWhereThePointerIsOnceTheBarHasOpenedOrClosedUnderIt) {
  Bar& b = *bar_;
  shell::open_bar(b.app);
  auto stands = [&](bool open) {
    return b.until([&] {
      auto g = test::x11_window_geometry("Tessaril is recording");
      return g && g->outer_x == (open ? 682 : 1200) && g->outer_y == 720 && g->width == (open ? 582 : 64) &&
             g->height == 64;
    }, 3s);
  };
  ASSERT_TRUE(stands(false));
  ASSERT_TRUE(b.until([&] { return b.ask("typeof window.crossings") == R"("object")"; }));
  const auto last = [&] { return b.ask("window.crossings.length ? window.crossings[window.crossings.length - 1] : ''"); };
  // The loop held, as a busy main thread holds it, while the X server moves things.
  const auto busy = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
  struct Row {
    const char* name;
    bool opens;           // the step: an opening (else a closing)
    const char* at;       // where the pointer stands over the bar before it
    const char* leaving;  // where the pointer goes during it (none: it stays)
    std::chrono::milliseconds held;
    const char* heard;  // the page's last crossing once the window has settled
  };
  const Row rows[] = {
      {"closed under a still pointer", false, "1232 752", nullptr, 0ms, "in"},
      {"closed under a still pointer, the loop held", false, "1232 752", nullptr, 300ms, "in"},
      {"closed under a pointer at the open bar's left", false, "1000 752", nullptr, 300ms, "out"},
      {"opened under a still pointer, the loop held", true, "1232 752", nullptr, 300ms, "in"},
      {"opened as the pointer left, the loop held", true, "1232 752", "600 300", 300ms, "out"},
      {"closed as the pointer left, the loop held", false, "1232 752", "600 300", 300ms, "out"},
  };
  run("xdotool mousemove --sync 600 300");
  for (int round = 1; round <= 2; ++round) {
    for (const auto& row : rows) {
      const std::string name = std::string(row.name) + " (round " + std::to_string(round) + ")";
      shell::expand_bar(b.app, !row.opens, true);
      EXPECT_TRUE(stands(!row.opens)) << name;
      b.pause(300ms);
      run(std::string("xdotool mousemove --sync ") + row.at);
      EXPECT_TRUE(b.until([&] { return last() == R"("in")"; }, 3s)) << name << ": the pointer's coming unheard";
      b.ask("window.crossings.length = 0, ''");
      shell::expand_bar(b.app, row.opens, true);
      busy(row.held);
      if (row.leaving) run(std::string("xdotool mousemove --sync ") + row.leaving);
      busy(row.held);
      EXPECT_TRUE(stands(row.opens)) << name;
      b.pause(700ms);
      EXPECT_EQ(last(), std::string("\"") + row.heard + "\"") << name << ", heard: " << b.ask("window.crossings.join()");
      run("xdotool mousemove --sync 600 300");
      b.pause(200ms);
    }
  }
}
