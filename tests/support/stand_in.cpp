#include "support/stand_in.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>

extern char** environ;

namespace tessaril::test {
namespace {

// Runs a program with arguments (no shell); its standard output, or none on failure.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    std::array<char, 256> buf{};
    ssize_t n;
    while ((n = read(out[0], buf.data(), buf.size())) > 0) text.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

std::unique_ptr<StandIn> StandIn::start(const std::filesystem::path& folder, const std::string& name,
                                        const std::vector<std::string>& args, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<StandIn> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto program = folder / name;
  if (!std::filesystem::exists(program))
    std::filesystem::copy_file(TESSARIL_STAND_IN, program, ec);
  if (ec) return fail("copy: " + ec.message());
  std::filesystem::permissions(program, std::filesystem::perms::owner_all, ec);

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return fail("spawn");
  }
  fcntl(in[1], F_SETFD, FD_CLOEXEC);
  std::unique_ptr<StandIn> stand_in(new StandIn(pid, in[1]));
  // Blocks until the line comes or the program ends (it ends on any failure).
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line != "ready") return fail("the stand-in " + name + " did not start");
  return stand_in;
}

void StandIn::stop() {
  if (pid_ <= 0) return;
  close(input_);
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

StandIn::~StandIn() { stop(); }

TestSoundDevices::TestSoundDevices(const std::string& sink_description, const std::string& source_description) {
  const std::string tag = std::to_string(getpid());
  sink = "detect_out_" + tag;
  const std::string feed = "detect_feed_" + tag;
  source = "detect_mic_" + tag;
  monitor = sink + ".monitor";
  auto load = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "load-module"});
    auto out = run(args);
    if (!out) return false;
    while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
    modules_.push_back(*out);
    return true;
  };
  loaded_ = load({"module-null-sink", "sink_name=" + sink, "sink_properties=\"device.description='" + sink_description + "'\""}) &&
            load({"module-null-sink", "sink_name=" + feed}) &&
            load({"module-remap-source", "master=" + feed + ".monitor", "source_name=" + source,
                  "source_properties=\"device.description='" + source_description + "'\""});
}

TestSoundDevices::~TestSoundDevices() {
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) run({"pactl", "unload-module", *it});
}

bool have_sound_server() { return run({"pactl", "info"}).has_value(); }

}  // namespace tessaril::test
