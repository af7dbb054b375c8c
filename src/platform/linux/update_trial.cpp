#include "platform/linux/update_trial.h"

#include "platform/linux/bundle_installer.h"
#include "platform/linux/install_root.h"
#include "runtime/log.h"
#include "runtime/timer_thread.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace tessaril::platform::linux_install {

namespace fs = std::filesystem;
using runtime::Result;

namespace {

// What the new version on trial says to its watcher, and what the version
// that ran says when it could not start it and goes back itself.
constexpr char came_up_word = 'y';
constexpr char stand_down_word = 'n';
// Said by the new version around a wait for the user.
constexpr char waits_word = 'w';
constexpr char goes_on_word = 'g';

bool send_word(int fd, char word) { return send(fd, &word, 1, MSG_NOSIGNAL) == 1; }

std::optional<TrialRecord> read_trial(const fs::path& root) {
  const int fd = open((root / trial_name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buffer[160];
  const auto n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  const std::string text(buffer, static_cast<std::size_t>(n));
  const auto first = text.find('\n');
  if (first == std::string::npos || text.back() != '\n') return std::nullopt;
  TrialRecord record{text.substr(0, first), text.substr(first + 1, text.size() - first - 2)};
  if (!is_version_name(record.from) || !is_version_name(record.to) || record.from == record.to) return std::nullopt;
  return record;
}

}  // namespace

Result<int> write_trial(const fs::path& root, const TrialRecord& record) {
  const fs::path next = root / (std::string(trial_prefix) + random_suffix());
  const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(system_error(next.c_str(), errno));
  const std::string text = record.from + "\n" + record.to + "\n";
  if (flock(fd, LOCK_EX) != 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fsync(fd) != 0 || rename(next.c_str(), (root / trial_name).c_str()) != 0) {
    const int error = errno;
    close(fd);
    unlink(next.c_str());
    return tl::unexpected(system_error((root / trial_name).c_str(), error));
  }
  sync_root(root);
  return fd;
}

void remove_trial(const fs::path& root, const std::string& to) {
  if (auto record = read_trial(root); !record || record->to != to) return;
  unlink((root / trial_name).c_str());
  sync_root(root);
}

Result<> undo_trial(const fs::path& root, const std::string& from, const std::string& to) {
  std::error_code ec;
  if (const auto target = fs::read_symlink(root / link_name, ec); ec || target != fs::path(from))
    if (auto pointed = point_link_at(root, from); !pointed) return pointed;
  (void)remove_version_folder(root, to);
  remove_trial(root, to);
  return {};
}

int descriptor_of_self() { return static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)); }

bool tell_watcher_to_stand_down(int said) { return send_word(said, stand_down_word); }

// Everything the watcher is handed is made before the fork: between the
// fork and the exec only what is safe there runs. Its exec's failure comes
// back on a pipe that the exec closes.
Result<> start_watcher(const WatcherStart& start) {
  std::vector<std::string> words{start.watcher.string(),
                                 update_watch_argument,
                                 start.back.string(),
                                 start.root.string(),
                                 start.from,
                                 start.to,
                                 std::to_string(start.said),
                                 std::to_string(start.self),
                                 std::to_string(start.lock),
                                 std::to_string(start.limit.count())};
  std::vector<int> kept{start.said, start.self, start.lock};
  if (!start.claim.descriptors.empty()) {
    words.push_back(descriptor_list(start.claim.descriptors));
    words.insert(words.end(), start.claim.arguments.begin(), start.claim.arguments.end());
    kept.insert(kept.end(), start.claim.descriptors.begin(), start.claim.descriptors.end());
  }
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  int exec_failed[2];
  if (pipe2(exec_failed, O_CLOEXEC) != 0) return tl::unexpected(system_error("a pipe", errno));
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(exec_failed[0]), close(exec_failed[1]);
    return tl::unexpected(system_error("fork", error));
  }
  if (child == 0) {
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    for (int fd : kept) fcntl(fd, F_SETFD, 0);
    execv(argv[0], argv.data());
    const int error = errno;
    (void)!write(exec_failed[1], &error, sizeof error);
    _exit(127);
  }
  close(exec_failed[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Nothing on the pipe by its end: the watcher's program runs.
  int error = 0;
  ssize_t n;
  while ((n = read(exec_failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(exec_failed[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return tl::unexpected(std::string("it could not be forked"));
  if (n == static_cast<ssize_t>(sizeof error)) return tl::unexpected(system_error(argv[0], error));
  if (n != 0) return tl::unexpected(std::string("it ended before it started"));
  return {};
}

namespace {

// A number of a descriptor or of milliseconds, as the updater's own arguments give it.
std::optional<long long> number_of(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<int> trial_descriptor(int argc, const char* const* argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (!argv[i] || std::strcmp(argv[i], update_trial_argument) != 0) continue;
    const auto fd = descriptors_in(argv[i + 1]);
    if (fd.size() != 1 || fcntl(fd[0], F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return fd[0];
  }
  return std::nullopt;
}

Result<> confirm_trial(const fs::path& program, const std::string& version, int descriptor) {
  Result<> out;
  if (const fs::path root = root_of(program, version); !root.empty()) {
    if (auto record = read_trial(root); record && record->to == version) {
      if (unlink((root / trial_name).c_str()) != 0 && errno != ENOENT)
        out = tl::unexpected(system_error((root / trial_name).c_str(), errno));
      else if (auto synced = sync_path(root, O_RDONLY | O_DIRECTORY); !synced)
        out = tl::unexpected(synced.error());
    }
  }
  // Its record stays when it could not go: then the watcher is not told
  // either, and the version that ran comes back. Once it is gone the update
  // stays, whether the watcher hears it or not (a watcher that cannot be
  // told has ended and takes nothing back).
  if (out && !send_word(descriptor, came_up_word))
    log::get("update")->warn("the trial's watcher was not told that Tessaril {} has come up: {}", version,
                             std::strerror(errno));
  close(descriptor);
  return out;
}

Result<bool> go_back_from_unconfirmed_trial(const fs::path& program, const std::string& version,
                                            const ExecHandover& claim, std::chrono::milliseconds check_limit) {
  const fs::path root = root_of(program, version);
  if (root.empty()) return false;
  const fs::path path = root / trial_name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Locked: the trial is watched now (or being begun), and this start is a
  // second launch like any other.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino) return false;
  const auto record = read_trial(root);
  if (!record || (record->to != version && record->from != version)) return false;
  auto logger = log::get("update");
  // The version that ran finishes going back itself: `current` on it, the
  // folder of the version that never came up and the record gone.
  if (record->from == version) {
    logger->warn("the update from {} to {} never said it had come up; going back to {}", record->from, record->to,
                 record->from);
    if (auto undone = undo_trial(root, record->from, record->to); !undone) return tl::unexpected(undone.error());
    return true;
  }
  // This is the version that never came up. Nothing is undone until the
  // version that ran is known to start; it then undoes the trial as it starts.
  const fs::path back = root / record->from / "bin" / program.filename();
  if (auto answered = check_start(back, record->from, check_limit); !answered) {
    logger->error("the update from {} to {} never said it had come up, and {} cannot start: {}; {} goes on",
                  record->from, record->to, record->from, answered.error(), record->to);
    return tl::unexpected(answered.error());
  }
  logger->warn("the update from {} to {} never said it had come up; going back to {}", record->from, record->to,
               record->from);
  log::flush();
  auto again = exec_program(back, {update_failed_argument}, {}, claim);
  logger->error("Tessaril {} did not start: {}; {} goes on", record->from, again.error(), record->to);
  return tl::unexpected(again.error());
}

void tell_trial_waiting(int descriptor, bool waiting) { (void)send_word(descriptor, waiting ? waits_word : goes_on_word); }

void TrialNews::wait_begins(runtime::MonoTime at) {
  condition.change([&] {
    if (!waiting_since) waiting_since = at;
  });
}

void TrialNews::wait_ends(runtime::MonoTime at) {
  condition.change([&] {
    if (waiting_since) waited += std::max(at - *waiting_since, runtime::MonoTime::duration::zero());
    waiting_since.reset();
  });
}

TrialEnd await_trial(runtime::Clock& clock, runtime::MonoTime started, std::chrono::milliseconds limit,
                     const TrialNews& news) {
  // While the new version waits for the user, the limit is a day off, looked
  // at again as soon as the wait ends.
  constexpr auto while_waiting = std::chrono::hours(24);
  for (;;) {
    const auto [waiting, waited] = news.condition.with([&] { return std::pair{news.waiting_since, news.waited}; });
    const auto deadline = waiting ? clock.now() + while_waiting : started + limit + waited;
    const auto end = news.condition.wait_until_then(
        clock, deadline,
        [&] {
          return news.confirmed || news.stood_down || news.ended || news.waiting_since != waiting ||
                 news.waited != waited;
        },
        [&](bool) -> std::optional<TrialEnd> {
          if (news.confirmed) return TrialEnd::confirmed;
          if (news.stood_down) return TrialEnd::stood_down;
          if (news.ended) return TrialEnd::ended;
          if (news.waiting_since || news.waiting_since != waiting || news.waited != waited) return std::nullopt;
          return TrialEnd::timed_out;
        });
    if (end) return *end;
  }
}

namespace {

// What the new version says, and its end, as they come.
void listen_to_trial(runtime::Clock& clock, int said, int self, TrialNews& news) {
  pollfd polled[2] = {{said, POLLIN, 0}, {self, POLLIN, 0}};
  auto heard = [&](bool TrialNews::*what) { news.condition.change([&] { news.*what = true; }); };
  for (;;) {
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // the limit decides
    }
    if (polled[0].revents) {
      char word = 0;
      const auto n = recv(said, &word, 1, MSG_DONTWAIT);
      if (n == 1 && word == came_up_word) return heard(&TrialNews::confirmed);
      if (n == 1 && word == stand_down_word) return heard(&TrialNews::stood_down);
      if (n == 1 && word == waits_word) news.wait_begins(clock.now());
      if (n == 1 && word == goes_on_word) news.wait_ends(clock.now());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) polled[0].fd = -1;  // nothing more will be said
    }
    if (polled[1].revents) return heard(&TrialNews::ended);
  }
}

void say(const std::string& line) { std::fprintf(stderr, "tessaril update watcher: %s\n", line.c_str()); }

}  // namespace

int watch_trial(int argc, const char* const* argv) {
  // <watcher> --update-watch <program that ran> <root> <from> <to> <said> <self> <lock> <limit ms>
  //   [<the claim's descriptors, a,b,…> <the arguments that hand them on>…]
  int at = 1;
  while (at < argc && std::strcmp(argv[at], update_watch_argument) != 0) ++at;
  if (argc - at < 9) {
    say("started without its trial");
    return 2;
  }
  const fs::path back = argv[at + 1], root = argv[at + 2];
  const std::string from = argv[at + 3], to = argv[at + 4];
  const auto said = number_of(argv[at + 5]), self = number_of(argv[at + 6]), lock = number_of(argv[at + 7]),
             limit = number_of(argv[at + 8]);
  if (!said || !self || !lock || !limit || !is_version_name(from) || !is_version_name(to) || from == to ||
      root_of(back, from) != root) {
    say("started with a trial it cannot read");
    return 2;
  }
  // The single-instance claim stays held here until the trial's end, and
  // goes with the version that ran when it starts again.
  ExecHandover claim;
  if (argc - at > 9) {
    claim.descriptors = descriptors_in(argv[at + 9]);
    if (claim.descriptors.empty()) {
      say("started with a claim it cannot read");
      return 2;
    }
    claim.arguments.assign(argv + at + 10, argv + argc);
  }
  for (auto fd : {*said, *self, *lock}) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  runtime::TimerThread timers;
  runtime::SystemClock clock(timers.executor());
  TrialNews news;
  const auto started = clock.now();
  std::thread listener([&] { listen_to_trial(clock, static_cast<int>(*said), static_cast<int>(*self), news); });
  const auto end = await_trial(clock, started, std::chrono::milliseconds(*limit), news);
  if (end == TrialEnd::confirmed || end == TrialEnd::stood_down) {
    listener.join();
    return 0;
  }
  if (end == TrialEnd::timed_out) {
    say("Tessaril " + to + " did not say it had come up within " + std::to_string(*limit / 1000) + " s; it is ended");
    syscall(SYS_pidfd_send_signal, static_cast<int>(*self), SIGKILL, nullptr, 0u);
    news.condition.wait_until(clock, clock.now() + std::chrono::seconds(5), [&] { return news.ended; });
  } else {
    say("Tessaril " + to + " ended before it said it had come up");
  }
  if (news.ended) listener.join(); else listener.detach();
  if (auto undone = undo_trial(root, from, to); !undone) {
    say("the version that ran could not be put back: " + undone.error());
    return 1;
  }
  say("Tessaril " + from + " starts again from " + back.string());
  auto again = exec_program(back, {update_failed_argument}, {}, claim);
  say("the version that ran did not start again: " + again.error());
  return 1;
}

}  // namespace tessaril::platform::linux_install
