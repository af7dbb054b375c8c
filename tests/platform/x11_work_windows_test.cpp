// The work windows from a real X server under openbox: stand-in programs'
// windows (a work window, a minimised one, a call window) and windows this
// test makes itself with Xlib (our own, one on another workspace, a
// transient of another, a desktop), read through the stacking list; the
// listing and filter of the card over them; a listed window recognised again
// by handle, process and program; and the bring-back: raised without
// activation (a minimised one restored without the focus), activated (and
// restored) as a pager asks, the active window changing once.
#include "platform/linux/x11_work_windows.h"

#include "companion/work_inventory.h"
#include "support/eventually.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

#include "platform/linux/x11_own_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tessaril::test {
namespace {

using platform::StackedWindow;

class X11WorkWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  std::unique_ptr<StandIn> start(const std::string& name, const std::vector<std::string>& args) {
    std::string error;
    auto s = StandIn::start(folder.path(), name, args, &error);
    EXPECT_TRUE(s) << error;
    return s;
  }

  Atom atom(const char* name) { return XInternAtom(display, name, False); }

  // A window of this process, mapped after `prepare` set its properties.
  Window make(const std::string& title, const std::function<void(Window)>& prepare = {}) {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 20, 20, 160, 90, 0, 0, 0);
    XChangeProperty(display, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    if (prepare) prepare(w);
    XMapWindow(display, w);
    XSync(display, False);
    return w;
  }
  void set_cardinal(Window w, const char* name, unsigned long value) {
    XChangeProperty(display, w, atom(name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  void set_atom(Window w, const char* name, const char* value) {
    Atom a = atom(value);
    XChangeProperty(display, w, atom(name), XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&a),
                    1);
  }
  Window active() {
    const auto v = platform::x11::longs(display, DefaultRootWindow(display), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 1);
    return v.size() == 1 ? v[0] : None;
  }

  const StackedWindow* find(const std::vector<StackedWindow>& list, const std::string& title) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.title == title; });
    return it == list.end() ? nullptr : &*it;
  }
  std::vector<StackedWindow> stacking(const std::vector<std::string>& titles) {
    std::vector<StackedWindow> list;
    EXPECT_TRUE(eventually([&] {
      list = windows->stacking();
      return std::all_of(titles.begin(), titles.end(), [&](const auto& t) {
        auto* w = find(list, t);
        return w && (t != "Minimised notes" || w->minimised);
      });
    }));
    return list;
  }
  std::size_t position(const std::vector<StackedWindow>& list, std::uint64_t handle) {
    return static_cast<std::size_t>(
        std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.handle == handle; }) - list.begin());
  }

  // A gedit window titled `title`, a mousepad one started minimised, and a
  // window of this process in front, which the user works in (active).
  struct WorkScene {
    std::unique_ptr<StandIn> gedit, mousepad;
    Window front = None;
    std::uint64_t other = 0, minimised = 0;  // the gedit and the mousepad window
  };
  WorkScene behind_and_minimised(const std::string& title) {
    WorkScene scene;
    scene.gedit = start("gedit", {"--window", title});
    scene.mousepad = start("mousepad", {"--window", "Minimised notes", "--iconic"});
    if (!scene.gedit || !scene.mousepad) return scene;
    scene.front = make("In front");
    auto list = stacking({title, "Minimised notes", "In front"});
    scene.other = find(list, title)->handle;
    scene.minimised = find(list, "Minimised notes")->handle;
    EXPECT_TRUE(windows->activate(scene.front));
    EXPECT_TRUE(eventually([&] { return active() == scene.front; }));
    return scene;
  }

  Display* display = nullptr;
  TempDir folder{"work-windows"};
  std::unique_ptr<platform::WorkWindows> windows = platform::x11::make_x11_work_windows();
};

TEST_F(X11WorkWindowsTest, TheKindsOfWindowsAndWhatTheCardListsOfThem) {
  auto notes = start("gedit", {"--window", "Budget - gedit"});
  auto minimised = start("mousepad", {"--window", "Minimised notes", "--iconic"});
  auto call = start("zoom", {"--window", "Zoom Meeting"});
  const Window own = make("Our own card");
  const Window other_desk = make("On another workspace", [&](Window w) { set_cardinal(w, "_NET_WM_DESKTOP", 1); });
  const Window dialog = make("A transient", [&](Window w) { XSetTransientForHint(display, w, own); });
  const Window desk = make("The desktop", [&](Window w) { set_atom(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"); });
  const Window palette = make("A palette", [&](Window w) { set_atom(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"); });
  const Window passive = make("Never focused", [&](Window w) {
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(display, w, &hints);
  });
  const Window last = make("Mapped last");
  ASSERT_TRUE(notes && minimised && call);

  const auto list = stacking({"Budget - gedit", "Minimised notes", "Zoom Meeting", "Our own card",
                              "On another workspace", "A transient", "The desktop", "A palette", "Never focused",
                              "Mapped last"});
  const auto* n = find(list, "Budget - gedit");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->process_id, static_cast<std::uint32_t>(notes->pid()));
  EXPECT_FALSE(n->minimised || n->other_workspace || n->tool || n->passive || n->above || n->desktop);
  EXPECT_EQ(n->owner, 0u);
  EXPECT_TRUE(find(list, "Minimised notes")->minimised);
  EXPECT_TRUE(find(list, "On another workspace")->other_workspace);
  EXPECT_EQ(find(list, "A transient")->owner, own);
  EXPECT_TRUE(find(list, "The desktop")->desktop);
  EXPECT_TRUE(find(list, "The desktop")->tool);
  EXPECT_TRUE(find(list, "A palette")->tool);
  EXPECT_TRUE(find(list, "Never focused")->passive);
  EXPECT_EQ(find(list, "Our own card")->process_id, static_cast<std::uint32_t>(getpid()));
  // Front-most first: the window mapped last is above the stand-ins mapped before it.
  EXPECT_LT(position(list, last), position(list, n->handle));
  (void)other_desk;
  (void)dialog;
  (void)desk;
  (void)palette;
  (void)passive;

  // The card's listing keeps the stand-ins' shown windows (none of ours), its filter drops the call's.
  const auto listed = resume::list_windows(*windows, static_cast<std::uint32_t>(getpid()));
  std::vector<std::string> titles;
  for (const auto& w : listed) titles.push_back(w.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Zoom Meeting", "Budget - gedit"}));
  const auto work = resume::work_windows(listed, {detect::CallApp::zoom}, 6);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].program, "gedit");
  EXPECT_EQ(resume::app_label(work[0].program), "Gedit");
  EXPECT_EQ(resume::clean_title(work[0].title, work[0].program), "Budget");

  // Recognised again by handle, process and program; gone once its program ended.
  EXPECT_EQ(resume::still_open(*windows, work[0]), "Budget - gedit");
  auto wrong_process = work[0];
  wrong_process.process_id = static_cast<std::uint32_t>(call->pid());
  EXPECT_EQ(resume::still_open(*windows, wrong_process), std::nullopt);
  auto wrong_program = work[0];
  wrong_program.program = "mousepad";
  EXPECT_EQ(resume::still_open(*windows, wrong_program), std::nullopt);
  notes->stop();
  EXPECT_TRUE(eventually([&] { return !resume::still_open(*windows, work[0]); }));
}

TEST_F(X11WorkWindowsTest, RaisedWithoutActivationAndTheFirstActivated) {
  // The user works in "In front".
  const auto scene = behind_and_minimised("Behind");
  ASSERT_TRUE(scene.gedit && scene.mousepad && active() == scene.front);
  const Window front = scene.front;
  const auto behind = scene.other, minimised = scene.minimised;

  // Raised to the top of its layer: over the window the user works in (a
  // window kept above by another program may stay over it).
  ASSERT_TRUE(windows->raise(behind));
  EXPECT_TRUE(eventually([&] {
    auto now = windows->stacking();
    return position(now, behind) < position(now, front);
  }));
  EXPECT_EQ(active(), front);  // raised, not activated

  ASSERT_TRUE(windows->is_minimised(minimised));
  ASSERT_TRUE(windows->activate(minimised));
  EXPECT_TRUE(eventually([&] { return active() == minimised && !windows->is_minimised(minimised); }));
  auto list = windows->stacking();
  EXPECT_LT(position(list, minimised), position(list, behind));
  EXPECT_LT(position(list, behind), position(list, front));

  EXPECT_FALSE(windows->raise(0x7FFFFFF0));  // no such window
}

TEST_F(X11WorkWindowsTest, AMinimisedWindowBehindTheFirstComesBackWithoutTheFocus) {
  const auto scene = behind_and_minimised("First");
  ASSERT_TRUE(scene.gedit && scene.mousepad && active() == scene.front);
  const Window front = scene.front;
  const auto first_w = scene.other, minimised = scene.minimised;

  // Every change of the active window from here on, as the root tells it.
  const Atom active_atom = atom("_NET_ACTIVE_WINDOW");
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XSync(display, False);
  // The windows made active, in order (openbox clears the property between two).
  std::vector<Window> made_active;
  auto count = [&] {
    for (XEvent e; XPending(display) > 0;) {
      XNextEvent(display, &e);
      if (e.type != PropertyNotify || e.xproperty.atom != active_atom) continue;
      const Window now = active();
      if (now != None && (made_active.empty() || made_active.back() != now)) made_active.push_back(now);
    }
  };

  // Brought back as the card does: the one behind the first raised, then the first activated.
  ASSERT_TRUE(windows->is_minimised(minimised));
  ASSERT_TRUE(windows->raise(minimised));
  EXPECT_TRUE(eventually([&] { return !windows->is_minimised(minimised); }));
  usleep(300 * 1000);  // time for a window manager that would activate it
  count();
  EXPECT_EQ(active(), front) << "restored without taking the focus";
  EXPECT_EQ(made_active, std::vector<Window>{});
  ASSERT_TRUE(windows->activate(first_w));
  EXPECT_TRUE(eventually([&] {
    count();
    return active() == first_w;
  }));
  usleep(300 * 1000);
  count();
  EXPECT_EQ(made_active, std::vector<Window>{first_w}) << "the active window changes once, to the first";
  EXPECT_EQ(active(), first_w);
  auto list = windows->stacking();
  EXPECT_LT(position(list, first_w), position(list, minimised));
  EXPECT_LT(position(list, minimised), position(list, front));
  XSelectInput(display, DefaultRootWindow(display), NoEventMask);
}

// The bring-back listens for the window manager's change of a minimised
// window's state on the window itself, through the connection's one selection
// of events for that window: it adds its own and then selects again what it
// found, so another selection of that connection on the window survives it.
// Read back on the connection the bring-back itself used, after it brought a
// minimised window of another client back.
TEST_F(X11WorkWindowsTest, TheEventsSelectedForTheBringBackLeaveTheConnectionsOtherSelectionAsItWas) {
  struct Row {
    const char* what;
    long before;
  };
  const Row rows[] = {
      {"nothing selected before", NoEventMask},
      {"other events selected before", StructureNotifyMask | ExposureMask},
      {"the same events selected before, with others", PropertyChangeMask | StructureNotifyMask},
  };
  Display* shared = XOpenDisplay(nullptr);
  ASSERT_NE(shared, nullptr);
  auto selected = [&](Display* connection, Window w) {
    XWindowAttributes attributes{};
    EXPECT_TRUE(XGetWindowAttributes(connection, w, &attributes));
    return attributes.your_event_mask;
  };
  const Window w = make("Selected events");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    XSelectInput(display, w, row.before);
    {
      const platform::x11::AddedEvents added(display, w, PropertyChangeMask);
      EXPECT_EQ(selected(display, w), row.before | PropertyChangeMask);
    }
    EXPECT_EQ(selected(display, w), row.before);
  }
  XDestroyWindow(display, w);

  const auto on_shared = platform::x11::make_x11_work_windows(shared);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Window iconic = make(std::string("Minimised, ") + row.what, [&](Window made) {
      XWMHints hints{};
      hints.flags = StateHint;
      hints.initial_state = IconicState;
      XSetWMHints(display, made, &hints);
    });
    ASSERT_TRUE(eventually([&] { return on_shared->is_minimised(iconic); }));
    XSelectInput(shared, iconic, row.before);
    XSync(shared, False);
    ASSERT_TRUE(on_shared->raise(iconic));
    EXPECT_TRUE(eventually([&] { return !on_shared->is_minimised(iconic); }));
    EXPECT_EQ(selected(shared, iconic), row.before);
    XDestroyWindow(display, iconic);
  }
}

}  // namespace
}  // namespace tessaril::test
