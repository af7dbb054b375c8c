// The fatal-signal handler, in a child process each: the line it leaves in
// the log, once, and the end of the process by the signal itself.
#include "program/crash.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

struct Ending {
  bool ended = false;  // within the limit
  int signal = 0;      // the signal that ended it, 0 when it exited
  int code = -1;       // its exit code when it exited
};

// Runs `crash` in a child with the panic hooks on and its log in `log`;
// a child still running after 10 s is killed and counts as not ended.
Ending run_child(const std::filesystem::path& log, const std::function<void()>& crash) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);  // the line goes there too
    { std::ofstream(log).flush(); }
    program::install_panic_hooks();
    program::set_crash_log(log);
    crash();
    ::_exit(70);
  }
  Ending out;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      out.ended = true;
      if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
      if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
      return out;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return out;
}

// What the engine's handler does: installed over ours, it hands every signal
// that is not its own to the handler that stood before, and returns.
struct sigaction before_ours;
void engine_handler(int number) {
  if (before_ours.sa_handler != SIG_DFL && before_ours.sa_handler != SIG_IGN) before_ours.sa_handler(number);
}
void install_engine_handler(int number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = engine_handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, &before_ours);
}

void null_write() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace

// Each fatal signal, raised the way it happens (a trap instruction, an
// invalid instruction, a bad address), ends the process with that signal and
// leaves exactly its own line.
TEST(Crash, EveryFatalSignalLeavesItsLineOnceAndEndsTheProcess) {
  struct Case {
    const char* name;
    int signal;
    std::function<void()> crash;
    std::string line;
  };
  const Case cases[] = {
      {"trace trap", SIGTRAP, [] { asm volatile("int3"); }, "panic: the program crashed (trace trap)\n"},
      {"illegal instruction", SIGILL, [] { asm volatile("ud2"); }, "panic: the program crashed (illegal instruction)\n"},
      {"segmentation fault", SIGSEGV, null_write, "panic: the program crashed (segmentation fault)\n"},
      {"bus error", SIGBUS, [] { ::raise(SIGBUS); }, "panic: the program crashed (bus error)\n"},
      {"arithmetic error", SIGFPE, [] { ::raise(SIGFPE); }, "panic: the program crashed (arithmetic error)\n"},
      {"abort", SIGABRT, [] { std::abort(); }, "panic: the program was aborted\n"},
  };
  for (const auto& c : cases) {
    test::TempDir dir("crash-line");
    const auto log = dir / "tessaril.log";
    const Ending end = run_child(log, c.crash);
    ASSERT_TRUE(end.ended) << c.name << ": the process did not end";
    EXPECT_EQ(end.signal, c.signal) << c.name << " (exit code " << end.code << ")";
    EXPECT_EQ(read(log), c.line) << c.name;
  }
}

// The engine's handler, over ours, gives our handler the signal again and
// again (the fault repeats when its handler returns, and so does a signal
// raised again from inside ours); two threads may fault at once. Each way the
// log gets one line and the process ends.
TEST(Crash, AFaultRaisedAgainFromInsideTheHandlerLeavesOneLineAndEndsTheProcess) {
  struct Case {
    const char* name;
    int signal;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"a bad address under the engine's handler", SIGSEGV,
       [] {
         install_engine_handler(SIGSEGV);
         null_write();
       }},
      {"a trace trap under the engine's handler", SIGTRAP,
       [] {
         install_engine_handler(SIGTRAP);
         asm volatile("int3");
       }},
      {"two threads at once", SIGSEGV,
       [] {
         std::thread other(null_write);
         null_write();
         other.join();
       }},
  };
  for (const auto& c : cases) {
    test::TempDir dir("crash-again");
    const auto log = dir / "tessaril.log";
    const Ending end = run_child(log, c.crash);
    ASSERT_TRUE(end.ended) << c.name << ": the handler did not end the process (" << read(log).size()
                           << " bytes of log)";
    EXPECT_EQ(end.signal, c.signal) << c.name << " (exit code " << end.code << ")";
    EXPECT_EQ(count(read(log), "panic: the program crashed"), 1u) << c.name << ": " << read(log).substr(0, 300);
  }
}
