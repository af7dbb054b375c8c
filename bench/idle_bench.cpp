// What the program costs while it waits and while it records: the whole
// program (its own process and every process it starts: WebKit's web and
// network processes) run against the loopback fake service, signed in and
// watching for calls with the window shown, then with a call seen (a stand-in
// call program named zoom takes the microphone, and the call is left waiting
// to be recorded), then recording, then idle again with the window closed to
// the tray; beside a bare WebKitGTK program with the
// same views (this benchmark itself, started with --bare-window), shown and
// then hidden, in the same run.
//
// The bare window's portal view loads the same portal page from the same fake
// service as the program's (it signs in the same way and runs the same page
// scripts, with no bridge to answer them): that page stands in for the
// service's portal, whose cost is not the program's. Its strip is a still
// page of the strip's size: what the program's strip costs beyond that is the
// program's. Both draw as the program's views draw on that screen (in
// software when the X screen has no compositor).
//
// For every process it prints processor milliseconds per minute, the share of
// one core and wake-ups per second (voluntary and involuntary context
// switches of all its threads), with its three busiest threads; then the
// ratios. Targets: idle, the native process under 0.2 % of one core and 10
// wakes/s and the whole program within 2x of the bare window, shown and in the
// tray; recording, the whole program under 5 % and the native process under 2 %.
// The call seen is printed beside the watching phase: what it adds is the
// detection's work for a call and the pages' pulse of a call seen (the status
// dot's, moved in steps ten times a second).
//
// The fake's portal page reads desktop_info once (--still-portal): its usual
// ask every 500 ms stands in for no real page's work and would be counted as
// the program's (two main-thread wakes and a web-process round each time).
//
// Idle is what the program costs once it has started: the bare window and
// the program are each measured only once their pages are loaded and signed
// in and START_SECONDS (30) more have passed. Any page that ran scripts
// spends its first twenty seconds or so collecting what its load left (the
// script engine's collections and sweeps, its compiler threads), once per
// start; counted as idle, it made the minute after a start look dearer than
// the same pages cost all day.
//
// The durations can be shortened: IDLE_SECONDS (each idle phase, 60),
// RECORD_SECONDS (60), START_SECONDS (30) and SETTLE_SECONDS (the wait after
// each later change, 10).
// The figures are processor time, which other load on the machine changes
// far less than it changes wall time.
#include "platform/linux/webkit_drawing.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef TESSARIL_PROGRAM  // built without the tests' fake service: the usual places
#define TESSARIL_PROGRAM "build/tessaril-desktop"
#define TESSARIL_FAKE_SERVICE "build/tests/fake_service/tessaril-fake-service"
#endif
#ifndef TESSARIL_STAND_IN  // the tests' stand-in call program, where the tests' support is not built with it
#define TESSARIL_STAND_IN "build/tests/support/tessaril_stand_in"
#endif

namespace {

int env_seconds(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// ---- the bare window -------------------------------------------------------

constexpr const char* bare_portal_page =
    "<!doctype html><html><head><style>body{font-family:sans-serif;margin:0}header{background:#123;color:#fff;"
    "padding:16px}main{padding:24px}li{margin:8px 0}</style></head><body><header>Dashboard</header><main>"
    "<h1>Your meetings</h1><ul><li>Weekly planning</li><li>Design review</li><li>Customer call</li></ul>"
    "<p>Recordings and their reports appear here.</p></main></body></html>";
constexpr const char* bare_strip_page =
    "<!doctype html><html><head><style>body{margin:0;font:13px sans-serif;display:flex;align-items:center;"
    "height:40px;padding:0 12px;background:#f4f4f4}.dot{width:8px;height:8px;border-radius:4px;background:#999;"
    "margin-right:8px}</style></head><body><span class=dot></span><span>Watching for calls</span></body></html>";

// A GTK window of the program's default size with a portal-sized web view
// above a 40 px strip: the portal at the address given after --bare-window
// (else a static page of its own), the strip static; SIGUSR1 hides the
// window, SIGTERM ends it.
int run_bare_window(int argc, char** argv) {
  const std::string portal_address = argc > 2 ? argv[2] : "";
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* portal = webkit_web_view_new();
  GtkWidget* strip = webkit_web_view_new();
  gtk_widget_set_size_request(strip, -1, 40);
  gtk_box_pack_start(GTK_BOX(box), portal, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), strip, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  // The bare views draw as the program's do on this screen.
  tessaril::platform::gtk::choose_drawing(window, WEBKIT_WEB_VIEW(portal));
  tessaril::platform::gtk::choose_drawing(window, WEBKIT_WEB_VIEW(strip));
  if (portal_address.empty())
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(portal), bare_portal_page, "http://127.0.0.1/");
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(portal), portal_address.c_str());
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(strip), bare_strip_page, "http://127.0.0.1/");
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGUSR1, [](gpointer w) -> gboolean { gtk_widget_hide(GTK_WIDGET(w)); return G_SOURCE_CONTINUE; },
                    window);
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_main();
  return 0;
}

// ---- processes and their figures -------------------------------------------

struct ThreadFigures {
  std::string name;
  double run_ms = 0;         // time on a processor
  std::uint64_t wakes = 0;   // voluntary and involuntary context switches
};
struct ProcessFigures {
  std::string name;
  double cpu_ms = 0;  // user and system time of the whole process, ended threads included
  std::map<int, ThreadFigures> threads;
};
using Snapshot = std::map<int, ProcessFigures>;

std::map<int, int> parents() {
  std::map<int, int> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  closedir(d);
  return out;
}

// `root` and every process below it.
std::vector<int> family(int root) {
  const auto up = parents();
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, ppid] : up) {
      if (ppid == out[i]) out.push_back(pid);
    }
  }
  return out;
}

std::optional<ProcessFigures> read_process(int pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string stat = read_text(base + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 13) return std::nullopt;
  ProcessFigures p;
  p.name = trim(read_text(base + "/comm"));
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  p.cpu_ms = (std::stod(fields[11]) + std::stod(fields[12])) * tick_ms;  // utime, stime
  if (DIR* d = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      const int tid = std::atoi(e->d_name);
      if (tid <= 0) continue;
      const std::string t = base + "/task/" + std::to_string(tid);
      ThreadFigures f;
      f.name = trim(read_text(t + "/comm"));
      std::istringstream sched(read_text(t + "/schedstat"));
      double ns = 0;
      sched >> ns;
      f.run_ms = ns / 1e6;
      std::istringstream status(read_text(t + "/status"));
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          f.wakes += std::stoull(line.substr(line.find(':') + 1));
      }
      p.threads[tid] = f;
    }
    closedir(d);
  }
  return p;
}

Snapshot snapshot(const std::vector<int>& roots) {
  Snapshot s;
  for (int root : roots) {
    for (int pid : family(root)) {
      if (auto p = read_process(pid)) s[pid] = std::move(*p);
    }
  }
  return s;
}

struct Row {
  std::string name;
  int pid = 0;
  double ms_per_min = 0;
  double wakes_per_s = 0;
  std::vector<std::pair<std::string, std::pair<double, double>>> busiest;  // name, (ms/min, wakes/s)
};

// What each process (and thread) used between two snapshots taken `seconds` apart.
std::vector<Row> difference(const Snapshot& before, const Snapshot& after, double seconds) {
  std::vector<Row> rows;
  for (const auto& [pid, now] : after) {
    const ProcessFigures* was = nullptr;
    if (auto it = before.find(pid); it != before.end()) was = &it->second;
    Row r;
    r.name = now.name;
    r.pid = pid;
    r.ms_per_min = (now.cpu_ms - (was ? was->cpu_ms : 0)) * 60.0 / seconds;
    std::vector<std::pair<std::string, std::pair<double, double>>> threads;
    double wakes = 0;
    for (const auto& [tid, t] : now.threads) {
      const ThreadFigures* tw = nullptr;
      if (was) {
        if (auto it = was->threads.find(tid); it != was->threads.end()) tw = &it->second;
      }
      const double ms = (t.run_ms - (tw ? tw->run_ms : 0)) * 60.0 / seconds;
      const double w = static_cast<double>(t.wakes - (tw ? tw->wakes : 0)) / seconds;
      wakes += w;
      threads.push_back({t.name, {ms, w}});
    }
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    if (threads.size() > 3) threads.resize(3);
    r.wakes_per_s = wakes;
    r.busiest = std::move(threads);
    rows.push_back(std::move(r));
  }
  return rows;
}

struct Phase {
  std::string title;
  std::vector<Row> rows;
  double whole_ms = 0, whole_wakes = 0;
  double native_ms = 0, native_wakes = 0;  // the root process alone
};

Phase measure(const std::string& title, int root, int seconds) {
  const auto before = snapshot({root});
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = snapshot({root});
  Phase p{title, difference(before, after, seconds)};
  for (const auto& r : p.rows) {
    p.whole_ms += r.ms_per_min;
    p.whole_wakes += r.wakes_per_s;
    if (r.pid == root) {
      p.native_ms = r.ms_per_min;
      p.native_wakes = r.wakes_per_s;
    }
  }
  return p;
}

void print(const Phase& p, int seconds) {
  std::printf("\n%s (%d s)\n", p.title.c_str(), seconds);
  std::printf("  %-24s %10s %8s %9s   busiest threads (ms/min, wakes/s)\n", "process", "CPU ms/min", "% core",
              "wakes/s");
  for (const auto& r : p.rows) {
    std::string threads;
    for (const auto& [name, f] : r.busiest) {
      char b[96];
      std::snprintf(b, sizeof b, "%s%s %.0f, %.1f", threads.empty() ? "" : "; ", name.c_str(), f.first, f.second);
      threads += b;
    }
    const std::string who = r.name + " (" + std::to_string(r.pid) + ")";
    std::printf("  %-24s %10.0f %8.2f %9.1f   %s\n", who.c_str(), r.ms_per_min, r.ms_per_min / 600.0, r.wakes_per_s,
                threads.c_str());
  }
  std::printf("  %-24s %10.0f %8.2f %9.1f\n", "all of it", p.whole_ms, p.whole_ms / 600.0, p.whole_wakes);
}

// ---- running things ----------------------------------------------------------

// `input`, when given, becomes the program's standard input.
pid_t start(const std::vector<std::string>& args, const std::string& output, int input = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (input >= 0) dup2(input, 0);
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

void end(pid_t pid, int seconds) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < seconds * 10; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// Until a line of `path` contains `text`, for at most `seconds`.
bool wait_for(const std::string& path, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (read_text(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string folder(const char* variable, const std::string& fallback) {
  const char* v = std::getenv(variable);
  return v && *v ? std::string(v) : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + fallback;
}

// Asks the largest mapped window of `pid` to close, as its close button does.
bool close_window_of(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window best = 0;
  long best_area = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success && data) {
    auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      unsigned char* p = nullptr;
      unsigned long n = 0, rest = 0;
      if (XGetWindowProperty(display, windows[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &rest, &p) ==
              Success && p) {
        const long owner = *reinterpret_cast<long*>(p);
        XFree(p);
        XWindowAttributes a;
        if (owner == pid && XGetWindowAttributes(display, windows[i], &a) && a.map_state == IsViewable &&
            static_cast<long>(a.width) * a.height > best_area) {
          best = windows[i];
          best_area = static_cast<long>(a.width) * a.height;
        }
      }
    }
    XFree(data);
  }
  if (best) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = best;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(delete_window);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, best, False, NoEventMask, &e);
    XFlush(display);
  }
  XCloseDisplay(display);
  return best != 0;
}

void press_record_shortcut() {
  if (std::system("xdotool key --clearmodifiers ctrl+alt+shift+r >/dev/null 2>&1") != 0)
    std::printf("idle: xdotool did not press the record shortcut\n");
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// The built program, or another build of it named in the environment (to
// measure an earlier build beside the current one).
std::string program_path(const char* variable, const char* built) {
  const char* v = std::getenv(variable);
  return v && *v ? std::string(v) : std::string(built);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return run_bare_window(argc, argv);
  const int idle_s = env_seconds("IDLE_SECONDS", 60);
  const int record_s = env_seconds("RECORD_SECONDS", 60);
  const int settle_s = env_seconds("SETTLE_SECONDS", 10);
  const int start_s = env_seconds("START_SECONDS", 30);
  if (!std::getenv("DISPLAY")) {
    std::printf("idle: not measured (no display; run it through scripts/bench.sh)\n");
    return 0;
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  const std::string work = folder("XDG_RUNTIME_DIR", "/tmp") + "/idle-bench";
  mkdir(work.c_str(), 0700);

  // The fake service first: the bare window shows its portal page too.
  const std::string service_log = work + "/fake-service.log";
  const std::string models_source = work + "/models-source.json";
  const pid_t service =
      start({program_path("TESSARIL_FAKE_SERVICE", TESSARIL_FAKE_SERVICE), "--models-source", models_source,
             "--auto-sign-in", "--still-portal"},
            service_log);
  std::string origin;
  for (int i = 0; i < 100 && origin.empty(); ++i) {
    const std::string log = read_text(service_log);
    const std::string mark = "fake service listening on ";
    if (auto at = log.find(mark); at != std::string::npos) {
      const auto eol = log.find('\n', at);
      if (eol != std::string::npos) origin = log.substr(at + mark.size(), eol - at - mark.size());
    }
    if (origin.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (origin.empty()) {
    std::printf("idle: not measured (the fake service did not start)\n");
    end(service, 2);
    return 1;
  }
  // The bare window, shown and then hidden, once its portal page has signed
  // in as the program's does (the start page, the sign-in page, the start
  // page again).
  Phase bare_shown, bare_hidden;
  {
    const pid_t bare = start({self, "--bare-window", origin + "/dashboard"}, work + "/bare.log");
    bool signed_in = false;
    for (int i = 0; i < 300 && !signed_in; ++i) {
      signed_in = occurrences(read_text(service_log), "GET /dashboard\n") >= 2;
      if (!signed_in) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!signed_in) std::printf("idle: the bare window's portal page was not seen to sign in\n");
    std::this_thread::sleep_for(std::chrono::seconds(start_s));
    bare_shown = measure("bare WebKitGTK window, shown", bare, idle_s);
    kill(bare, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::seconds(std::min(settle_s, 3)));
    bare_hidden = measure("bare WebKitGTK window, hidden", bare, idle_s);
    end(bare, 5);
  }

  // The program, signed in by the fake service's start page.
  const std::string config = folder("XDG_CONFIG_HOME", "/.config") + "/com.tessaril.desktop";
  std::system(("mkdir -p '" + config + "'").c_str());
  // A call seen waits to be recorded for longer than the run: its phase is measured as it is.
  std::ofstream(config + "/settings.json") << "{\n  \"app_origin\": \"" << origin
                                            << "\",\n  \"start_after_seconds\": 86400\n}";
  const std::string app_log = folder("XDG_DATA_HOME", "/.local/share") + "/com.tessaril.desktop/logs/tessaril.log";
  setenv("TESSARIL_MODELS_SOURCE", models_source.c_str(), 1);
  const pid_t app = start({program_path("TESSARIL_PROGRAM", TESSARIL_PROGRAM)}, work + "/program.out");

  int status = 0;
  std::vector<Phase> phases;
  if (!wait_for(service_log, "GET /v1/users/me [desktop]", 90) ||
      !wait_for(app_log, "the loading screen comes down", 60)) {
    std::printf("idle: not measured (the program did not sign in; see %s)\n", app_log.c_str());
    status = 1;
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(start_s));
    phases.push_back(measure("the program, signed in and watching, window shown", app, idle_s));

    // A stand-in call program named zoom takes the microphone; its input is a
    // pipe held open here, and it runs until it is ended.
    const std::string calls = work + "/calls";
    mkdir(calls.c_str(), 0700);
    std::system(("cp '" TESSARIL_STAND_IN "' '" + calls + "/zoom'").c_str());
    int held_input[2] = {-1, -1};
    pid_t call = -1;
    if (pipe(held_input) == 0) {
      call = start({calls + "/zoom", "--record", "@DEFAULT_SOURCE@"}, work + "/zoom.out", held_input[0]);
      close(held_input[0]);
    }
    if (call > 0 && wait_for(app_log, "call seen: Zoom", 30)) {
      std::this_thread::sleep_for(std::chrono::seconds(std::min(settle_s, 5)));
      phases.push_back(measure("the program, a call seen (window shown)", app, idle_s));
    } else {
      std::printf("idle: the stand-in call was not seen; the call phase is not measured\n");
      status = 1;
    }
    end(call, 5);
    if (held_input[1] >= 0) close(held_input[1]);
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));

    press_record_shortcut();
    if (wait_for(app_log, "recording started: session", 30)) {
      std::this_thread::sleep_for(std::chrono::seconds(std::min(settle_s, 5)));
      phases.push_back(measure("the program, recording (window shown)", app, record_s));
      // Two presses stop and save it.
      press_record_shortcut();
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      press_record_shortcut();
      if (!wait_for(service_log, "PATCH /v1/meeting-sessions/", 30))
        std::printf("idle: the recording was not seen to end\n");
    } else {
      std::printf("idle: the recording did not start; not measured\n");
      status = 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(settle_s));
    if (close_window_of(app)) {
      std::this_thread::sleep_for(std::chrono::seconds(settle_s));
      phases.push_back(measure("the program, signed in and watching, closed to the tray", app, idle_s));
    } else {
      std::printf("idle: the program's window was not found; the tray phase is not measured\n");
      status = 1;
    }
  }
  if (!alive(app)) {
    std::printf("idle: the program ended during the run\n");
    status = 1;
  }
  end(app, 15);
  end(service, 2);

  std::printf("Processor time per minute and wake-ups per second of each process (the machine may be loaded by\n"
              "others: processor time is less sensitive to that than wall time)\n");
  print(bare_shown, idle_s);
  print(bare_hidden, idle_s);
  for (const auto& p : phases) print(p, p.title.find("recording") != std::string::npos ? record_s : idle_s);

  std::printf("\nSummary (%% of one core; wakes/s)\n");
  for (const auto& p : phases) {
    const bool recording = p.title.find("recording") != std::string::npos;
    const bool tray = p.title.find("tray") != std::string::npos;
    const bool call = p.title.find("call seen") != std::string::npos;
    std::printf("  %s:\n    native %.2f %% (%.1f wakes/s), all of it %.2f %% (%.1f wakes/s)", p.title.c_str(),
                p.native_ms / 600.0, p.native_wakes, p.whole_ms / 600.0, p.whole_wakes);
    if (recording) {
      std::printf("; targets: all under 5 %%, native under 2 %%\n");
    } else if (call) {
      const Phase& watching = phases.front();
      std::printf("\n    watching, window shown: %.2f %%; the call seen adds %.2f %% of one core\n",
                  watching.whole_ms / 600.0, (p.whole_ms - watching.whole_ms) / 600.0);
    } else {
      const Phase& bare = tray ? bare_hidden : bare_shown;
      std::printf("\n    bare window %s: %.2f %% (%.1f wakes/s); all of it / bare %.2fx (target under 2x), native "
                  "target under 0.2 %% and 10 wakes/s\n",
                  tray ? "hidden" : "shown", bare.whole_ms / 600.0, bare.whole_wakes, ratio(p.whole_ms, bare.whole_ms));
    }
  }
  return status;
}
