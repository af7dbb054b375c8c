#include "program/crash.h"

#include "runtime/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace tessaril::program {
namespace {

// Everything a signal handler touches is prepared before any signal can come:
// no allocation, no locks and no logging library run inside the handler.
std::atomic<int> crash_fd{-1};
// The log's path, opened again by the handler: after a rotation the open
// descriptor names the renamed file, and a line there is never shipped.
// Written once, before `crash_path_ready` is set.
std::array<char, 4096> crash_path{};
std::atomic<bool> crash_path_ready{false};
std::terminate_handler previous_terminate = nullptr;

struct FatalSignal {
  int number;
  const char* line;
};
constexpr std::array<FatalSignal, 6> fatal_signals{{
    {SIGSEGV, "panic: the program crashed (segmentation fault)\n"},
    {SIGBUS, "panic: the program crashed (bus error)\n"},
    {SIGFPE, "panic: the program crashed (arithmetic error)\n"},
    {SIGILL, "panic: the program crashed (illegal instruction)\n"},
    {SIGTRAP, "panic: the program crashed (trace trap)\n"},
    {SIGABRT, "panic: the program was aborted\n"},
}};

// One crash line a process, whoever calls the handler again: a second fault
// on another thread, a fault inside the handler, or another library's handler
// installed over ours that passes its signals on to us (the web engine's
// does) and would, given the signal back, pass it on again for ever.
enum CrashState : int { not_crashing, writing, written };
std::atomic<int> crash_state{not_crashing};
std::atomic<pid_t> crash_writer{0};  // the thread writing the line

void write_all(int fd, const char* text) {
  if (fd < 0) return;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The current log file (open(2) is safe in a signal handler), else the one opened at start.
void write_crash_line(const char* line) {
  if (crash_path_ready.load()) {
    int fd = ::open(crash_path.data(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      write_all(fd, line);
      ::close(fd);
      return;
    }
  }
  write_all(crash_fd.load(), line);
}

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The signal's own default action ends the process (a core where the system
// keeps one), whatever handler stands now and whatever the caller blocked.
[[noreturn]] void end_with(int number) {
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  ::raise(number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Still here (a signal whose default is to go on, or one that could not be
  // delivered): end as the shell reports a death by that signal.
  ::_exit(128 + number);
}

void on_fatal_signal(int number) {
  int expected = not_crashing;
  if (crash_state.compare_exchange_strong(expected, writing)) {
    crash_writer.store(this_thread_id());
    const char* line = "panic: the program crashed (a fatal signal)\n";
    for (const auto& s : fatal_signals)
      if (s.number == number) line = s.line;
    write_crash_line(line);
    write_all(STDERR_FILENO, line);
    crash_state.store(written);
  } else if (crash_writer.load() != this_thread_id()) {
    // Another thread is writing the line: let it finish (for at most a second).
    for (int i = 0; i < 100 && crash_state.load() != written; ++i) {
      const timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  end_with(number);
}

void on_terminate() {
  // An abort follows; the SIGABRT line would repeat what this line says.
  signal(SIGABRT, SIG_DFL);
  try {
    if (auto current = std::current_exception()) std::rethrow_exception(current);
    log::get()->error("panic: the program ended without an exception to report");
  } catch (const std::exception& e) {
    log::get()->error("panic: {}", e.what());
  } catch (...) {
    log::get()->error("panic: an exception of unknown type");
  }
  log::flush();
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

void install_panic_hooks() {
  previous_terminate = std::set_terminate(on_terminate);
  for (const auto& s : fatal_signals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_fatal_signal;
    // Not deferred: a fault inside the handler comes straight back into it,
    // which then ends the process at once.
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(s.number, &action, nullptr);
  }
}

void set_crash_log(const std::filesystem::path& log_file) {
  if (log_file.empty()) return;
  const std::string& text = log_file.native();
  if (!crash_path_ready.load() && text.size() < crash_path.size()) {
    std::memcpy(crash_path.data(), text.c_str(), text.size() + 1);
    crash_path_ready.store(true);
  }
  int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    int old = crash_fd.exchange(fd);
    if (old >= 0) ::close(old);
  }
}

}  // namespace tessaril::program
