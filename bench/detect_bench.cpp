// What one call-detection pass costs the program: the sound server's view on
// the one long-lived connection against a fresh connection for each pass (the
// client's CPU time per pass), and the window list with 20 windows against a
// bare fetch of the window manager's client list.
#include "detect/system_call_detector.h"
#include "platform/linux/pulse_sound_server.h"
#include "platform/linux/x11_window_list.h"
#include "support/stand_in.h"
#include "run_cost.h"
#include "support/temp_dir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace tessaril;

namespace {

using bench::Cost;
using bench::per_run;
using bench::print;

}  // namespace

int main() {
  if (!test::have_sound_server()) {
    std::printf("detect: no sound server; nothing measured\n");
    return 1;
  }
  test::TempDir folder("detect-bench");
  test::TestSoundDevices devices("Bench Speakers", "Bench Microphone");
  std::vector<std::unique_ptr<test::StandIn>> programs;
  for (std::string name : {"zoom", "chrome", "slack"})
    programs.push_back(test::StandIn::start(folder.path(), name, {"--record", devices.source}));

  auto server = platform::pulse::make_pulse_sound_server();
  (void)server->read();  // the connection is made once
  const pid_t own = getpid();
  size_t uses = 0;
  auto long_lived = per_run(200, [&] {
    auto view = server->read();
    if (view) uses += detect::microphone_uses_of(*view, own).size();
  });
  auto fresh = per_run(50, [&] {
    auto view = platform::pulse::read_once_fresh();
    if (view) uses += detect::microphone_uses_of(*view, own).size();
  });
  std::printf("sound server view per detection pass (%zu uses seen):\n", uses / 250);
  print("  one long-lived connection", 200, long_lived);
  print("  a fresh connection each pass (baseline)", 50, fresh);
  std::printf("  ratio fresh / long-lived cpu: %.1fx\n", fresh.cpu_ms / std::max(long_lived.cpu_ms, 1e-6));

  if (!std::getenv("DISPLAY")) return 0;
  for (int i = 0; i < 20; ++i)
    programs.push_back(test::StandIn::start(folder.path(), i % 2 ? "chrome" : "firefox-esr",
                                            {"--window", "Bench window " + std::to_string(i)}));
  auto windows = platform::x11::make_x11_window_list();
  for (int tries = 0; tries < 500 && windows->windows().size() < 20; ++tries) usleep(10'000);
  const size_t listed = windows->windows().size();
  auto reading = per_run(200, [&] { (void)windows->windows(); });
  Display* d = XOpenDisplay(nullptr);
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  auto bare = per_run(200, [&] {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after,
                       &data);
    if (data) XFree(data);
  });
  XCloseDisplay(d);
  std::printf("window list (%zu windows):\n", listed);
  print("  titles, processes and programs of every window", 200, reading);
  print("  the bare client list fetch (baseline)", 200, bare);
  return 0;
}
