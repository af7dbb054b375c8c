#include "platform/linux/bundle_installer.h"

#include "platform/linux/bundle_unpack.h"
#include "platform/linux/install_root.h"
#include "platform/linux/update_trial.h"
#include "runtime/log.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaril::platform::linux_install {
namespace {

namespace fs = std::filesystem;
using runtime::Result;

constexpr const char* could_not_start_text = "the new version could not start on this computer";

// Owned by this user and written by nobody else.
Result<> only_ours(const fs::path& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return tl::unexpected(system_error(folder.c_str(), errno));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(folder.string() + " is not a folder");
  if (st.st_uid != geteuid()) return tl::unexpected(folder.string() + " belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return tl::unexpected(folder.string() + " may be written by other users");
  return {};
}

class BundleInstallerImpl final : public BundleInstaller {
 public:
  explicit BundleInstallerImpl(BundleInstallerOptions options) : options_(std::move(options)) {}
  ~BundleInstallerImpl() override {
    if (trial_lock_ >= 0) close(trial_lock_);
  }

  Result<> check_installed() const override {
    auto place = find_place();
    if (!place) return tl::unexpected(place.error());
    return {};
  }

  fs::path launch_path() const override {
    auto place = find_place();
    if (!place) return options_.program;
    return place->root / link_name / "bin" / options_.program_name;
  }

  Result<fs::path> install(std::string_view bundle, const std::string& version) override {
    if (sodium_init() < 0) return tl::unexpected(std::string("the installer could not start"));
    auto place = find_place();
    if (!place) return tl::unexpected(place.error());
    const fs::path root = place->root;
    if (!is_version_name(version)) return tl::unexpected("\"" + version + "\" is no version to install");
    if (version == options_.running_version) return tl::unexpected("Tessaril " + version + " is the version running");
    clear_leftovers(root);

    // Unpacked where nobody else may look until it is whole.
    std::string pattern = (root / (std::string(incoming_prefix) + version + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return tl::unexpected(system_error(root.c_str(), errno));
    const fs::path incoming = pattern;
    struct Leftover {
      fs::path path;
      ~Leftover() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
      }
    } leftover{incoming};

    auto unpacked = unpack_bundle(bundle, incoming, {options_.max_unpacked_bytes, options_.max_entries});
    if (!unpacked) return tl::unexpected(unpacked.error());
    if (auto checked = check_unpacked(incoming, *unpacked, options_.program_name); !checked)
      return tl::unexpected(checked.error());
    if (chmod(incoming.c_str(), 0755) != 0) return tl::unexpected(system_error(incoming.c_str(), errno));

    const fs::path folder = root / version;
    // What a killed install of this version left; never the running one,
    // nor one that a process still runs.
    if (fs::exists(folder) && !remove_version_folder(root, version))
      return tl::unexpected(folder.string() + " could not be made anew");
    if (rename(incoming.c_str(), folder.c_str()) != 0) return tl::unexpected(system_error(folder.c_str(), errno));
    leftover.path = folder;

    // Started once where it will run, before anything points to it: a
    // program that cannot run here (an interpreter or a library missing,
    // another processor's) is refused while this version still starts.
    const fs::path program = folder / "bin" / options_.program_name;
    if (auto started = check_start(program, version, options_.check_limit); !started) {
      log::get("update")->warn("the new version could not start on this computer: {}", started.error());
      return tl::unexpected(std::string(could_not_start_text));
    }

    // On trial from before the switch, so no start ever finds the new
    // version in `current` without its record.
    auto record = write_trial(root, {place->version, version});
    if (!record) return tl::unexpected(record.error());
    if (auto pointed = point_link_at(root, version); !pointed) {
      remove_trial(root, version);
      close(*record);
      return tl::unexpected(pointed.error());
    }
    if (trial_lock_ >= 0) close(trial_lock_);
    trial_lock_ = *record;
    leftover.path.clear();
    keep_only(root, {version, place->version});
    return program;
  }

  Result<fs::path> roll_back(const std::string& version) override {
    const fs::path program = options_.program;
    const fs::path version_folder = program.parent_path().parent_path();
    const fs::path root = version_folder.parent_path();
    if (!is_version_name(version) || version == options_.running_version || program.empty() ||
        version_folder.filename() != options_.running_version || root.empty())
      return tl::unexpected("Tessaril " + version + " is no version to go back from");
    std::error_code ec;
    const auto target = fs::read_symlink(root / link_name, ec);
    if (ec || (target != fs::path(options_.running_version) && target != fs::path(version)))
      return tl::unexpected(root.string() + "/" + link_name + " names neither version");
    if (auto undone = undo_trial(root, options_.running_version, version); !undone) return tl::unexpected(undone.error());
    return program;
  }

  Result<> start_on_trial(const fs::path& program, const ExecHandover& claim) override {
    const std::string version = program.parent_path().parent_path().filename().string();
    // The watcher hears the new version on one end of a socket pair, and
    // sees it end on a descriptor of this process, which becomes the new
    // version's.
    int said[2] = {-1, -1};
    const int self = descriptor_of_self();
    Result<> watched = tl::unexpected(std::string("its trial could not be prepared"));
    if (trial_lock_ >= 0 && self >= 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, said) == 0)
      watched = start_watcher({options_.watcher.empty() ? options_.program : options_.watcher, options_.program,
                               program.parent_path().parent_path().parent_path(), options_.running_version, version,
                               said[0], self, trial_lock_, options_.trial_limit, claim});
    for (int fd : {said[0], self})
      if (fd >= 0) close(fd);
    if (!watched) {
      if (said[1] >= 0) close(said[1]);
      return start_again(version, "no watcher could be started for it: " + watched.error(), claim);
    }
    log::flush();
    auto started = exec_program(program, {update_trial_argument, std::to_string(said[1])}, {said[1]}, claim);
    // This process goes back itself; the watcher only ends.
    (void)tell_watcher_to_stand_down(said[1]);
    close(said[1]);
    return start_again(version, started.error(), claim);
  }

 private:
  struct Place {
    fs::path root;
    std::string version;  // the running version's folder name
  };

  Result<Place> find_place() const {
    const fs::path root = root_of(options_.program, options_.running_version);
    const fs::path version_folder = root / options_.running_version;
    const std::string not_installed =
        "Tessaril runs from " + options_.program.parent_path().string() + ", not from an install folder of its own";
    if (root.empty()) return tl::unexpected(not_installed);
    std::error_code ec;
    const auto target = fs::read_symlink(root / link_name, ec);
    if (ec || target != fs::path(options_.running_version)) return tl::unexpected(not_installed);
    if (auto ours = only_ours(root); !ours) return tl::unexpected("the install folder is not safe to update: " + ours.error());
    if (auto ours = only_ours(version_folder); !ours)
      return tl::unexpected("the install folder is not safe to update: " + ours.error());
    return Place{root, options_.running_version};
  }

  static void clear_leftovers(const fs::path& root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(incoming_prefix) || name.starts_with(link_prefix) || name.starts_with(trial_prefix))
        fs::remove_all(entry.path(), ec);
    }
  }

  // The new version and the one it replaced stay; older version folders go.
  static void keep_only(const fs::path& root, const std::set<std::string>& kept) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const auto name = entry.path().filename().string();
      if (name == link_name || kept.count(name) || !is_version_name(name) || !entry.is_directory(ec) ||
          entry.is_symlink(ec))
        continue;
      (void)remove_version_folder(root, name);
    }
  }


  // The new version could not be started: this version is put back and
  // starts again in its place, told that the update failed.
  Result<> start_again(const std::string& version, const std::string& why, const ExecHandover& claim) {
    auto logger = log::get("update");
    logger->error("the new version did not start: {}; going back to the version that ran", why);
    auto back = roll_back(version);
    if (!back) {
      logger->error("the version that ran could not be put back: {}", back.error());
      log::flush();
      return tl::unexpected(why + "; " + back.error());
    }
    logger->info("Tessaril starts again from {}", back->string());
    log::flush();
    auto again = exec_program(*back, {update_failed_argument}, {}, claim);
    logger->error("the version that ran did not start again: {}", again.error());
    log::flush();
    return tl::unexpected(why + "; " + again.error());
  }

  BundleInstallerOptions options_;
  int trial_lock_ = -1;  // the record of the trial the last install began, locked
};

}  // namespace

std::unique_ptr<BundleInstaller> make_bundle_installer(BundleInstallerOptions options) {
  return std::make_unique<BundleInstallerImpl>(std::move(options));
}

fs::path running_program() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

Result<> exec_program(const fs::path& program, const std::vector<std::string>& arguments, std::vector<int> kept,
                      const ExecHandover& handed) {
  // Every descriptor this process holds (the single-instance lock among them)
  // closes for the new program but `kept`; standard input, output and error stay.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  kept.insert(kept.end(), handed.descriptors.begin(), handed.descriptors.end());
  for (int fd : kept) fcntl(fd, F_SETFD, 0);
  const std::string path = program.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& a : handed.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  const int error = errno;
  for (int fd : kept) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return tl::unexpected(system_error(path.c_str(), error));
}

namespace {

// The first line of what a program wrote, for the log.
std::string first_line(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  const auto end = text.find_first_of("\r\n", start);
  return text.substr(start, std::min<std::size_t>(end - start, 200));
}

std::string trimmed(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

}  // namespace

Result<> check_start(const fs::path& program, const std::string& version, std::chrono::milliseconds limit) {
  Pipe out, err;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(system_error("a pipe", errno));
  out.read = fds[0], out.write = fds[1];
  if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(system_error("a pipe", errno));
  err.read = fds[0], err.write = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own process group, so whatever it starts ends with it; the signals
  // as a new program expects them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string path = program.string();
  std::string argument = update_check_argument;
  char* const argv[] = {const_cast<char*>(path.c_str()), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return tl::unexpected(system_error(path.c_str(), spawned));
  close(out.write), out.write = -1;
  close(err.write), err.write = -1;

  // What it writes, until both pipes close or the time is up; then its end.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
  };
  std::string answer, complaint;
  constexpr std::size_t most = 4096;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && left_ms() > 0) {
    pollfd polled[2] = {{out_open ? out.read : -1, POLLIN, 0}, {err_open ? err.read : -1, POLLIN, 0}};
    const int ready = poll(polled, 2, std::min(left_ms(), 100));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[1024];
      const auto n = read(polled[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::string& into = i == 0 ? answer : complaint;
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else if (into.size() < most) {
        into.append(buffer, static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(n), most - into.size())));
      }
    }
  }
  // Ended (and not yet reaped, so its group cannot be another's yet), or
  // still running when the time is up: either way its group goes with it.
  siginfo_t info{};
  bool ended = false;
  for (;;) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
    ended = info.si_pid == pid;
    if (ended || left_ms() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left_ms(), 10)));
  }
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    const auto ms = limit.count();
    return tl::unexpected(path + " did not answer within " +
                          (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
  }
  const std::string said = complaint.empty() ? std::string() : " (" + first_line(complaint) + ")";
  if (WIFSIGNALED(status))
    return tl::unexpected(path + " was ended by signal " + std::to_string(WTERMSIG(status)) + said);
  if (WEXITSTATUS(status) != 0)
    return tl::unexpected(path + " ended with code " + std::to_string(WEXITSTATUS(status)) + said);
  if (trimmed(answer) != version)
    return tl::unexpected(path + " answered \"" + first_line(answer) + "\", not its version " + version);
  return {};
}

}  // namespace tessaril::platform::linux_install
