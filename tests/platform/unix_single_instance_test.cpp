#include "platform/linux/unix_single_instance.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

using namespace tessaril;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::ClaimOutcome;
using platform::Launch;

namespace {

// The launches a first instance heard, waited for across threads.
class Heard {
 public:
  platform::LaunchHandler handler() {
    return [this](Launch l) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(l));
      cv_.notify_all();
    };
  }
  std::vector<Launch> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [&] { return launches_.size() >= count; });
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Launch> launches_;
};

std::unique_ptr<platform::SingleInstance> instance(const fs::path& folder, std::chrono::milliseconds limit = 5000ms) {
  return platform::xdg::make_unix_single_instance({folder, limit});
}

// A test's runtime folder: private, as the user's own one is.
struct RuntimeDir : test::TempDir {
  RuntimeDir() : test::TempDir("single") { ::chmod(path().c_str(), 0700); }
};

Launch launch_of(std::vector<std::string> args, std::string cwd = "/somewhere") { return {std::move(args), std::move(cwd)}; }

// Runs `body` in a child process and gives its pid.
template <typename Fn>
pid_t fork_child(Fn body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = body();
    ::_exit(code);
  }
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(UnixSingleInstance, ALaterLaunchHandsItsWholeArgumentListToTheFirst) {
  RuntimeDir dir;
  const fs::path folder = dir / "cache" / "com.tessaril.desktop" / "run";
  Heard heard;
  auto first = instance(folder);
  ASSERT_EQ(first->claim(launch_of({"/usr/bin/tessaril-desktop"}), heard.handler()), ClaimOutcome::first);

  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::vector<Launch> launches = {
      launch_of({"tessaril-desktop"}, "/home/u"),
      launch_of({"/usr/bin/tessaril-desktop", "--minimized"}),
      launch_of({"/p", "tessaril://connect/finish?provider=google#t=abcdefghijklmnop", "second"}),
      launch_of({"/p", "", "with space", "line\nbreak", "ünïcode"}, ""),
  };
  for (const auto& l : launches) {
    auto later = instance(folder);
    EXPECT_EQ(later->claim(l, [](Launch) { ADD_FAILURE() << "a later launch hears nothing"; }), ClaimOutcome::handed_over);
  }
  EXPECT_EQ(heard.wait_for(launches.size()), launches);
}

TEST(UnixSingleInstance, TheNextLaunchIsFirstOnceTheFirstHasEnded) {
  RuntimeDir dir;
  auto first = instance(dir.path());
  ASSERT_EQ(first->claim(launch_of({"/p"}), [](Launch) {}), ClaimOutcome::first);
  first.reset();
  EXPECT_FALSE(fs::exists(dir / "instance.sock"));
  Heard heard;
  auto next = instance(dir.path());
  ASSERT_EQ(next->claim(launch_of({"/p"}), heard.handler()), ClaimOutcome::first);
  EXPECT_EQ(instance(dir.path())->claim(launch_of({"/p", "x"}), {}), ClaimOutcome::handed_over);
  EXPECT_EQ(heard.wait_for(1).size(), 1u);
}

TEST(UnixSingleInstance, AnInstanceThatCrashedLeavesNothingInTheWay) {
  RuntimeDir dir;
  // The child claims and then dies without any clean-up.
  pid_t child = fork_child([&] {
    auto first = instance(dir.path());
    if (first->claim(launch_of({"/p"}), [](Launch) {}) != ClaimOutcome::first) return 1;
    ::raise(SIGKILL);
    return 2;
  });
  EXPECT_EQ(exit_code(child), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(dir / "instance.sock"));  // stale
  ASSERT_TRUE(fs::exists(dir / "instance.lock"));

  Heard heard;
  auto next = instance(dir.path());
  ASSERT_EQ(next->claim(launch_of({"/p"}), heard.handler()), ClaimOutcome::first);
  EXPECT_EQ(instance(dir.path())->claim(launch_of({"/p", "again"}), {}), ClaimOutcome::handed_over);
  EXPECT_EQ(heard.wait_for(1).at(0).arguments, (std::vector<std::string>{"/p", "again"}));
}

TEST(UnixSingleInstance, OfLaunchesRacingExactlyOneIsFirstAndHearsAllOthers) {
  RuntimeDir dir;
  constexpr int launches = 8;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < launches; ++i) {
    children.push_back(fork_child([&, i] {
      ::close(pipe_fds[0]);
      Heard heard;
      auto me = instance(dir.path());
      auto outcome = me->claim(launch_of({"/p", std::to_string(i)}), heard.handler());
      if (!outcome) return 3;
      if (*outcome == ClaimOutcome::handed_over) return 2;
      auto got = heard.wait_for(launches - 1);
      std::string report;
      for (const auto& l : got) report += l.arguments.at(1) + ",";
      (void)!::write(pipe_fds[1], report.data(), report.size());
      return 0;
    }));
  }
  ::close(pipe_fds[1]);
  int firsts = 0, handed = 0;
  for (pid_t c : children) {
    int code = exit_code(c);
    firsts += code == 0;
    handed += code == 2;
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(handed, launches - 1);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  std::set<std::string> seen;
  for (std::size_t start = 0, end; (end = report.find(',', start)) != std::string::npos; start = end + 1)
    seen.insert(report.substr(start, end - start));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(launches - 1));
}

TEST(UnixSingleInstance, ALaunchThatStallsDoesNotStopTheNextFromBeingHeard) {
  RuntimeDir dir;
  Heard heard;
  auto first = instance(dir.path(), 200ms);
  ASSERT_EQ(first->claim(launch_of({"/p"}), heard.handler()), ClaimOutcome::first);

  // Connects and sends half a message, then nothing.
  int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(stalled, "/tmp", 4, 0), 4);

  EXPECT_EQ(instance(dir.path())->claim(launch_of({"/p", "next"}), {}), ClaimOutcome::handed_over);
  auto got = heard.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arguments, (std::vector<std::string>{"/p", "next"}));
  ::close(stalled);
}

TEST(UnixSingleInstance, AFirstInstanceThatDoesNotAnswerIsAnErrorNotAHandOver) {
  RuntimeDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = fork_child([&] {
    auto first = instance(dir.path());
    if (first->claim(launch_of({"/p"}), [](Launch) {}) != ClaimOutcome::first) return 1;
    (void)!::write(ready[1], "r", 1);
    ::pause();
    return 0;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGSTOP);
  // The signal takes effect a moment later; a child still running could answer.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  auto outcome = instance(dir.path(), 200ms)->claim(launch_of({"/p"}), {});
  EXPECT_FALSE(outcome);
  ::kill(child, SIGKILL);
  ::kill(child, SIGCONT);
  exit_code(child);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(UnixSingleInstance, ARuntimeFolderOpenToOthersIsRefused) {
  RuntimeDir dir;
  ::chmod(dir.path().c_str(), 0755);
  auto outcome = instance(dir.path())->claim(launch_of({"/p"}), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), dir.path().string() + " is open to other users (mode 0755)");
  EXPECT_FALSE(fs::exists(dir / "instance.sock"));
}

TEST(UnixSingleInstance, ThisLaunchIsTheArgumentsAsGivenAndTheWorkingFolder) {
  char a0[] = "tessaril-desktop", a1[] = "--minimized";
  char* argv[] = {a0, a1, nullptr};
  auto l = platform::xdg::this_launch(2, argv);
  EXPECT_EQ(l.arguments, (std::vector<std::string>{"tessaril-desktop", "--minimized"}));
  EXPECT_EQ(l.working_folder, fs::current_path().string());
}
