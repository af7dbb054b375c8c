// What the slides watcher costs during a call: one look at a Zoom meeting
// window in front (the window reads, the grab of its rectangle from the
// window's own contents through Composite, and the grey grid) beside a bare
// XShmGetImage of the same rectangle of the screen into a segment made once,
// in the same run; and the processor time of the watcher spread over its 2 s
// between looks, as a share of one core. A sample holds its picture in the
// grabber's segment; the copy of it that a posted moment makes is measured on
// a line of its own. The sample of the screen's rectangle (what the watcher
// reads where the X server has no Composite) is measured beside it.
//
// Then the watch's whole cost: the meeting window at 1280 x 720, drawn anew
// 30 times a second by a process of its own (as a video call draws), with a
// small window standing over it as the floating bar does; the processor time
// of the X server (read from its process in /proc) and of this process, over
// rounds that take turns between the window watched (a hold and a look every
// 2 s, as the watcher's) and the same window not watched. This process's own
// share is given both ways too: on this machine a process that only sleeps and
// wakes every 2 s is charged a share of its own, which is no part of the watch.
// And the same two processes' time in a short span around each look beside the
// same span without one, where a look's few milliseconds are not lost in the
// X server's drawing of the window between the looks.
#include "companion/slides/meeting_window.h"
#include "companion/slides/slides_watcher.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_screen_grabber.h"
#include "platform/linux/x11_window_list.h"
#include "support/stand_in.h"
#include "run_cost.h"
#include "support/temp_dir.h"
#include "support/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tessaril;

namespace {

using bench::Cost;
using bench::per_run;
using bench::print;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The X server of $DISPLAY: the Xvfb (or Xorg) process whose arguments name the display.
pid_t x_server_pid() {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  if (const auto dot = display.find('.', display.find(':')); dot != std::string::npos) display.resize(dot);
  DIR* d = opendir("/proc");
  if (!d) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    std::string comm = read_text(base + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != "Xvfb" && comm != "Xorg" && comm != "X") continue;
    const std::string args = read_text(base + "/cmdline");
    for (std::size_t at = 0; at < args.size();) {
      const std::size_t end = args.find('\0', at);
      if (args.substr(at, end - at) == display) found = pid;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (found) break;
  }
  closedir(d);
  return found;
}

// The time a process's threads have spent on a processor, in milliseconds (nanoseconds as the
// scheduler counts them, not the 10 ms ticks of its stat line).
double run_ms_of(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  double ns = 0;
  if (DIR* d = opendir(base.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::atoi(e->d_name) <= 0) continue;
      std::istringstream sched(read_text(base + "/" + e->d_name + "/schedstat"));
      double t = 0;
      sched >> t;
      ns += t;
    }
    closedir(d);
  }
  return ns / 1e6;
}

// A process of its own that draws `window` anew 30 times a second at its size, a moving picture as a
// video call's, each frame put whole through shared memory; it ends when its parent kills it.
pid_t start_drawing(Window window, int width, int height) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(1);
  const int screen = DefaultScreen(d);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &segment,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) _exit(1);
  segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  shmctl(segment.shmid, IPC_RMID, nullptr);
  segment.readOnly = False;
  XShmAttach(d, &segment);
  GC gc = XCreateGC(d, window, 0, nullptr);
  auto next = std::chrono::steady_clock::now();
  for (std::uint32_t frame = 0;; ++frame) {
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(image->data + std::size_t(image->bytes_per_line) * y);
      for (int x = 0; x < width; ++x) row[x] = ((x + frame * 8) & 0xff) << 16 | ((y + frame * 4) & 0xff) << 8 | 0x60;
    }
    XShmPutImage(d, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), False);
    XSync(d, False);
    next += std::chrono::microseconds(33'333);
    std::this_thread::sleep_until(next);
  }
}

struct Phase {
  double server_ms = 0, own_ms = 0, seconds = 0;
  double server_share() const { return server_ms / (seconds * 1000.0) * 100.0; }
  double own_share() const { return own_ms / (seconds * 1000.0) * 100.0; }
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::printf("slides: no display; nothing measured\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  test::TempDir folder("slides-bench");
  auto program = test::StandIn::start(folder.path(), "zoom", {"--window", "Zoom Meeting", "--slides"});
  if (!program) return 1;
  auto windows = platform::x11::make_x11_window_list();
  std::uint64_t id = 0;
  for (int tries = 0; tries < 500 && id == 0; ++tries) {
    for (const auto& w : windows->windows())
      if (w.pid == program->pid()) id = w.id;
    if (id == 0) usleep(10'000);
  }
  if (id == 0) return 1;
  XMoveResizeWindow(d, id, 40, 40, 960, 600);
  test::x11_activate(d, id);

  auto reader = platform::x11::make_x11_foreground_windows();
  auto grabber = platform::x11::make_x11_screen_grabber();
  const std::vector<platform::Monitor> monitors = {
      {{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))}, {}, 1.0}};
  std::optional<platform::PhysicalRect> region;
  for (int tries = 0; tries < 500 && !region; ++tries) {
    if (auto front = reader->foreground(); front && front->id == id && front->frame.width >= 960)
      region = slides::meeting_region(detect::CallApp::zoom, front->frame, monitors);
    if (!region) usleep(10'000);
  }
  if (!region) {
    std::printf("slides: the meeting window did not come in front\n");
    return 1;
  }
  // The watch's hold on the meeting window, as the program's.
  auto hold = grabber->hold_windows();
  const slides::SamplerNeeds needs{*reader, *grabber, monitors, hold.get()};
  const slides::OwnContents own{hold.get(), id};
  bool own_read = false;
  for (int tries = 0; tries < 100 && !own_read; ++tries) {
    own_read = slides::sample_region(*grabber, *region, own).has_value();
    if (!own_read) usleep(20'000);
  }
  if (!own_read) {
    std::printf("slides: the meeting window's own contents could not be read\n");
    return 1;
  }
  std::size_t seen = 0;
  const int runs = 200;
  const auto one_look = [&] {
    if (auto sample = slides::find_meeting_window(detect::CallApp::zoom, std::nullopt, needs))
      seen += sample->thumbnail.size() / slides::thumb_cells;
  };
  const auto one_sample = [&] {
    if (auto sample = slides::sample_region(*grabber, *region, own))
      seen += sample->thumbnail.size() / slides::thumb_cells;
  };
  const auto one_screen_sample = [&] {
    if (auto sample = slides::sample_region(*grabber, *region)) seen += sample->thumbnail.size() / slides::thumb_cells;
  };

  const std::uint32_t whole_bands[] = {static_cast<std::uint32_t>(region->height)};
  const auto bands_alone = [&] {
    auto held = grabber->grab_bands(region->x, region->y, region->width, region->height, whole_bands,
                                    [](const std::uint8_t*, std::uint32_t, std::uint32_t) {});
    if (held) seen += held->height > 0;
  };
  std::optional<slides::SlideSample> posted = slides::sample_region(*grabber, *region, own);
  const auto copy_for_a_moment = [&] {
    if (posted) seen += posted->picture.copy().height > 0;
  };

  std::optional<platform::ScreenPicture> kept;
  const auto grab_alone = [&] {
    auto picture = grabber->grab(region->x, region->y, region->width, region->height, false);
    if (picture) kept = std::move(*picture);
  };
  auto plain = platform::x11::make_x11_screen_grabber({"", false});
  auto plain_only = per_run(runs, [&] {
    auto picture = plain->grab(region->x, region->y, region->width, region->height, false);
    if (picture) kept = std::move(*picture);
  });
  const auto grid_alone = [&] {
    if (kept) seen += slides::thumbnail(*kept).size() / slides::thumb_cells;
  };

  // The bare copy: one shared segment, made and attached once.
  const int screen = DefaultScreen(d);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &segment,
                                  region->width, region->height);
  const std::size_t image_bytes = std::size_t(image->bytes_per_line) * image->height;
  segment.shmid = shmget(IPC_PRIVATE, image_bytes, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  shmctl(segment.shmid, IPC_RMID, nullptr);
  segment.readOnly = False;
  XShmAttach(d, &segment);
  XSync(d, False);
  const auto bare_copy = [&] { XShmGetImage(d, DefaultRootWindow(d), image, region->x, region->y, AllPlanes); };
  // The least a sample that keeps its picture can cost: the bare copy and one copy of its bytes out of the
  // segment, into a buffer kept between runs.
  std::vector<std::uint8_t> out_of_segment(image_bytes);
  const auto bare_and_memcpy = [&] {
    bare_copy();
    std::memcpy(out_of_segment.data(), image->data, image_bytes);
  };

  // The machine is shared: the steps that are compared take turns over several rounds, and each keeps its
  // best round.
  Cost look{1e9, 1e9}, grab_and_grid{1e9, 1e9}, screen_grab_and_grid{1e9, 1e9}, grab_only{1e9, 1e9},
      held_only{1e9, 1e9}, grid_only{1e9, 1e9}, bare{1e9, 1e9}, least{1e9, 1e9};
  const auto keep_best = [](Cost& best, Cost c) {
    if (c.wall_ms < best.wall_ms) best = c;
  };
  for (int round = 0; round < 5; ++round) {
    keep_best(look, per_run(runs, one_look));
    keep_best(grab_and_grid, per_run(runs, one_sample));
    keep_best(screen_grab_and_grid, per_run(runs, one_screen_sample));
    keep_best(grab_only, per_run(runs, grab_alone));
    keep_best(held_only, per_run(runs, bands_alone));
    keep_best(grid_only, per_run(runs, grid_alone));
    keep_best(bare, per_run(runs, bare_copy));
    keep_best(least, per_run(runs, bare_and_memcpy));
  }
  const Cost moment_copy = per_run(runs, copy_for_a_moment);
  posted.reset();

  // In the loops above each run finds the bytes of the run before in the processor's caches, and the bare copy
  // writes into a segment that nobody reads, which the server does about twice as fast as into a segment that was
  // just read (as every sample reads every pixel). The watcher looks once every 2 s. The same two steps once more,
  // taking turns, each run after a pass over 64 MiB that pushes this process's last bytes out of the caches.
  std::vector<std::uint8_t> elsewhere(std::size_t{64} << 20, 1);
  const auto push_out = [&] {
    for (std::size_t i = 0; i < elsewhere.size(); i += 64) elsewhere[i] = static_cast<std::uint8_t>(elsewhere[i] + 1);
  };
  const int spaced_runs = 100;
  std::vector<double> spaced_bares, spaced_samples;
  const auto timed = [](const auto& step) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int i = 0; i < spaced_runs; ++i) {
    push_out();
    spaced_bares.push_back(timed(bare_copy));
    push_out();
    spaced_samples.push_back(timed(one_sample));
  }
  // Single runs on a shared machine: the median of each, not the mean.
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double spaced_bare = median(spaced_bares), spaced_sample = median(spaced_samples);
  XShmDetach(d, &segment);
  shmdt(segment.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);

  // The watcher's own work on each look: the change detection of one grid.
  slides::Detector detector;
  std::vector<std::uint8_t> grid(slides::thumb_cells, 10);
  std::int64_t at = 0;
  auto detect = per_run(10'000, [&] {
    grid[static_cast<std::size_t>(at / 2000) % grid.size()] ^= 0x80;
    (void)detector.step(grid, at += 2000);
  });

  std::printf("one look at a %d x %d meeting window (%zu grids; best of 5 rounds where compared):\n", region->width,
              region->height, seen);
  print("  the whole look (window reads, grab, grid)", runs, look);
  print("  one sample: the window's own rectangle and its grid", runs, grab_and_grid);
  print("  one sample of the screen's rectangle (no Composite)", runs, screen_grab_and_grid);
  print("  the grab alone, copied out of the segment", runs, grab_only);
  print("  the grab alone, held in a lent segment (one band)", runs, held_only);
  print("  the grid alone, of a picture grabbed before", runs, grid_only);
  print("  the grab by a plain image request", runs, plain_only);
  print("  a bare XShmGetImage of the rectangle (baseline)", runs, bare);
  print("  the bare copy and one memcpy of it (least with a picture)", runs, least);
  print("  the change detection of one grid", 10'000, detect);
  print("  the copy of a held picture (only for a moment posted)", runs, moment_copy);
  const double bare_wall = std::max(bare.wall_ms, 1e-6);
  std::printf("  ratio sample / bare wall: %.2fx (target within 1.2x; of the screen's rectangle %.2fx; the least with a "
              "picture: %.2fx)\n",
              grab_and_grid.wall_ms / bare_wall, screen_grab_and_grid.wall_ms / bare_wall, least.wall_ms / bare_wall);
  std::printf("  ratio whole look / bare wall: %.2fx\n", look.wall_ms / bare_wall);
  std::printf("  each run after the caches were pushed out (median of %d runs each, taking turns): sample %.3f ms, "
              "bare %.3f ms, ratio %.2fx\n",
              spaced_runs, spaced_sample, spaced_bare, spaced_sample / std::max(spaced_bare, 1e-6));
  std::printf("  the watcher's processor time, one look every 2 s: %.4f %% of one core (target under 0.05 %%)\n",
              (look.cpu_ms + detect.cpu_ms) / 2000.0 * 100.0);

  // ---- the watch's whole cost, the X server's share included ----
  hold.reset();  // the watch above ends: the window is no longer read
  const pid_t server = x_server_pid();
  if (server == 0) {
    std::printf("slides: the X server's process was not found; its share is not measured\n");
    XCloseDisplay(d);
    return 1;
  }
  constexpr int call_width = 1280, call_height = 720;
  XMoveResizeWindow(d, id, 0, 0, call_width, call_height);
  XSync(d, False);
  std::optional<platform::PhysicalRect> call_region;
  for (int tries = 0; tries < 500 && !call_region; ++tries) {
    if (auto front = reader->foreground(); front && front->id == id && front->frame.width >= call_width)
      call_region = slides::meeting_region(detect::CallApp::zoom, front->frame, monitors);
    if (!call_region) usleep(10'000);
  }
  if (!call_region) {
    std::printf("slides: the meeting window did not come in front at 1280 x 720\n");
    XCloseDisplay(d);
    return 1;
  }
  const pid_t drawing = start_drawing(static_cast<Window>(id), call_width, call_height);
  // The floating bar's stand-in: a small window over the meeting window's bottom right corner.
  XSetWindowAttributes bar_attributes{};
  bar_attributes.override_redirect = True;
  bar_attributes.background_pixel = 0xff00ff;
  const Window bar = XCreateWindow(d, DefaultRootWindow(d), call_region->x + call_region->width - 300,
                                   call_region->y + call_region->height - 80, 260, 56, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &bar_attributes);
  XMapRaised(d, bar);
  XSync(d, False);
  sleep(2);  // the drawing settles

  const double phase_seconds = 10;
  std::size_t looks = 0, samples = 0;
  double look_cpu_ms = 0, look_wall_ms = 0;
  // Beside the phases' totals, where a few milliseconds of each look sit in some hundred of the X server's
  // own and shift with the machine's other load from one phase to the next: the X server's and this
  // process's time in a short span around each 2 s step, from just before the look to 300 ms after it
  // began (the server's copy back of the frame and the window's drawing anew included), beside the same
  // span of the steps without a look. A span's time is taken as its excess over the rate of the unwatched
  // spans, so that a look that runs long is not counted the longer. What a watch costs between its looks
  // the spans do not see; the phases' totals do.
  constexpr auto span = std::chrono::milliseconds(300);
  struct Span {
    double server_ms, own_ms, wall_ms;
  };
  std::vector<Span> watched_spans, unwatched_spans;
  const auto measure = [&](bool watched) {
    std::unique_ptr<platform::WindowHold> watch = watched ? grabber->hold_windows() : nullptr;
    const slides::SamplerNeeds call_needs{*reader, *grabber, monitors, watch.get()};
    const double server0 = run_ms_of(server), own0 = bench::cpu_ms_now();
    const auto start = std::chrono::steady_clock::now();
    for (int step = 1; step <= static_cast<int>(phase_seconds / 2); ++step) {
      std::this_thread::sleep_until(start + std::chrono::seconds(2 * step));
      const double span_server0 = run_ms_of(server), span_own0 = bench::cpu_ms_now();
      const auto span0 = std::chrono::steady_clock::now();
      if (watched) {
        ++looks;
        const double before = bench::cpu_ms_now();
        if (auto sample = slides::find_meeting_window(detect::CallApp::zoom, std::nullopt, call_needs)) ++samples;
        look_cpu_ms += bench::cpu_ms_now() - before;
        look_wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - span0).count();
      }
      std::this_thread::sleep_until(std::max(span0 + span, std::chrono::steady_clock::now() + span / 6));
      const Span measured{run_ms_of(server) - span_server0, bench::cpu_ms_now() - span_own0,
                          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - span0).count()};
      (watched ? watched_spans : unwatched_spans).push_back(measured);
    }
    watch.reset();
    Phase p;
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.server_ms = run_ms_of(server) - server0;
    p.own_ms = bench::cpu_ms_now() - own0;
    return p;
  };
  std::vector<double> server_unwatched, server_watched, own_unwatched, own_watched, added;
  const int rounds = 4;
  for (int round = 0; round < rounds; ++round) {
    const Phase unwatched = measure(false);
    const Phase watched = measure(true);
    server_unwatched.push_back(unwatched.server_share());
    server_watched.push_back(watched.server_share());
    own_unwatched.push_back(unwatched.own_share());
    own_watched.push_back(watched.own_share());
    added.push_back(watched.server_share() + watched.own_share() - unwatched.server_share() - unwatched.own_share());
  }
  // The unwatched spans' rates (processor milliseconds per wall millisecond), and each look's excess over them.
  std::vector<double> server_rates, own_rates;
  for (const Span& s : unwatched_spans) {
    server_rates.push_back(s.server_ms / s.wall_ms);
    own_rates.push_back(s.own_ms / s.wall_ms);
  }
  const double server_rate = median_of(server_rates), own_rate = median_of(own_rates);
  std::vector<double> server_per_look, own_per_look, added_per_look;
  for (const Span& s : watched_spans) {
    server_per_look.push_back(s.server_ms - server_rate * s.wall_ms);
    own_per_look.push_back(s.own_ms - own_rate * s.wall_ms);
    added_per_look.push_back(server_per_look.back() + own_per_look.back());
  }
  kill(drawing, SIGKILL);
  waitpid(drawing, nullptr, 0);
  XDestroyWindow(d, bar);
  std::printf("the watch's whole cost: a %d x %d meeting window drawn 30 times a second, a bar over it (%d rounds of "
              "%.0f s each way, taking turns; medians):\n",
              call_width, call_height, rounds, phase_seconds);
  std::printf("  the X server, the window not watched:        %.3f %% of one core\n", median_of(server_unwatched));
  std::printf("  the X server, the window watched:            %.3f %% of one core\n", median_of(server_watched));
  std::printf("  this process, the window not watched:        %.3f %% of one core\n", median_of(own_unwatched));
  std::printf("  this process, the window watched:            %.3f %% of one core\n", median_of(own_watched));
  std::printf("  the looks that gave a sample:                %zu of %zu\n", samples, looks);
  std::printf("  one look, on average:                        wall %.3f ms, this process's processor %.3f ms\n",
              look_wall_ms / std::max<double>(looks, 1), look_cpu_ms / std::max<double>(looks, 1));
  std::printf("  added by the watch, X server and watcher:    %.3f %% of one core (target at most 0.1 %%)\n",
              median_of(added));
  std::printf("  around each look (%zu spans of %lld ms each way; medians): the X server %.3f ms, this process %.3f ms; "
              "both, one look every 2 s: %.3f %% of one core (target at most 0.1 %%)\n",
              watched_spans.size(), static_cast<long long>(span.count()), median_of(server_per_look),
              median_of(own_per_look), median_of(added_per_look) / 2000.0 * 100.0);
  XCloseDisplay(d);
  return 0;
}
