#include "support/sound_devices.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

extern char** environ;

namespace tessaril::test {

namespace {

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  // An entry "NAME=value" sets NAME; a bare "NAME" removes it.
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == key;
    if (!replaced) out.push_back(entry);
  }
  for (const auto& x : extra) {
    if (x.find('=') != std::string::npos) out.push_back(x);
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int out_fd) {
  auto envv = environment_with(env);
  auto args = pointers(argv);
  auto envs = pointers(envv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing else of the test's is held open
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string unique_name(const std::string& base) {
  static std::atomic<int> counter{0};
  return "tsr_" + base + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

std::vector<std::string> with_server(std::vector<std::string> argv, const std::string& server) {
  if (!server.empty()) argv.insert(argv.begin() + 1, {"-s", server});
  return argv;
}

}  // namespace

std::optional<std::string> run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = spawn(argv, env, fds[1]);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (pid < 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

CaptureDevices::CaptureDevices(const std::string& output_description, const std::string& mic_description,
                               SoundSpec output, SoundSpec mic, std::string server)
    : server_(std::move(server)) {
  const std::string suffix = " " + unique_name("");
  this->output_description = output_description + suffix;
  this->mic_description = mic_description + suffix;
  output_sink = unique_name("out");
  mic_feed = unique_name("feed");
  mic_source = unique_name("mic");
  auto spec = [](const SoundSpec& s) {
    return std::vector<std::string>{"format=" + s.format, "rate=" + std::to_string(s.rate_hz),
                                    "channels=" + std::to_string(s.channels)};
  };
  auto out_args = spec(output);
  out_args.insert(out_args.begin(), {"sink_name=" + output_sink,
                                     "sink_properties=\"device.description='" + this->output_description + "'\""});
  output_module_ = load("module-null-sink", out_args);
  auto feed_args = spec(mic);
  feed_args.insert(feed_args.begin(), {"sink_name=" + mic_feed, "sink_properties=device.description=feed"});
  auto feed = load("module-null-sink", feed_args);
  std::optional<std::string> remap;
  if (feed) {
    remap = load("module-remap-source", {"master=" + mic_feed + ".monitor", "source_name=" + mic_source,
                                         "source_properties=\"device.description='" + this->mic_description + "'\""});
  }
  loaded_ = output_module_ && feed && remap;
}

std::optional<std::string> CaptureDevices::load(const std::string& module, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl", "load-module", module};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = run_program(with_server(argv, server_));
  if (!out) return std::nullopt;
  while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
  modules_.push_back(*out);
  return *out;
}

bool CaptureDevices::unload_output() {
  if (!output_module_) return false;
  const bool done = run_program(with_server({"pactl", "unload-module", *output_module_}, server_)).has_value();
  std::erase(modules_, *output_module_);
  output_module_.reset();
  return done;
}

CaptureDevices::~CaptureDevices() {
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
    run_program(with_server({"pactl", "unload-module", *it}, server_));
  }
}

std::filesystem::path speech_file() {
  struct Speech {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tessaril-speech-" + std::to_string(::getpid()) + ".wav");
    Speech() { run_program({"espeak-ng", "-w", path.string(), "Good morning everyone, shall we start the meeting now?"}); }
    ~Speech() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  };
  static const Speech speech;
  return speech.path;
}

Playback::Playback(const std::string& sink, const std::filesystem::path& file, std::string server) {
  pid_ = spawn(with_server({"paplay", "-d", sink, file.string()}, server), {}, -1);
}

bool Playback::wait() {
  if (pid_ < 0) return false;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Playback::playing() {
  if (pid_ < 0) return false;
  if (waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
  pid_ = -1;
  return false;
}

Playback::~Playback() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

PrivateSoundServer::PrivateSoundServer(const std::vector<std::string>& modules) {
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("tessaril-pulse-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  const auto socket = (dir_ / "native").string();
  address_ = "unix:" + socket;
  std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                "--realtime=no", "--high-priority=no", "--disallow-module-loading=no",
                                "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                                "--log-target=file:" + (dir_ / "log").string()};
  for (const auto& m : modules) argv.push_back("--load=" + m);
  pid_ = spawn(argv,
               {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "PULSE_SERVER=" + address_,
                // No bus: its bus name would clash with the session's server and other tests' own.
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(), "DISPLAY"},
               -1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid_ > 0 && !run_program({"pactl", "-s", address_, "info"})) {
    const bool ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      if (ended) pid_ = -1;  // reaped already: nothing to kill
      kill();
      std::ifstream log(dir_ / "log");
      std::cerr << "the private sound server did not start:\n" << log.rdbuf() << "\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PrivateSoundServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

PrivateSoundServer::~PrivateSoundServer() {
  kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool sound_server_running() { return run_program({"pactl", "info"}).has_value(); }

}  // namespace tessaril::test
