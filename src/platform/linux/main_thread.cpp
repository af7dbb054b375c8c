#include "platform/linux/main_thread.h"

#include "runtime/log.h"
#include "runtime/thread_role.h"

#include <boost/stacktrace.hpp>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

namespace tessaril::platform::gtk {
namespace {

// The main thread is a fact of the whole process, as GTK's own is: these are
// its only globals.
std::atomic<pid_t> main_tid{0};  // 0: the process's first thread
std::atomic<int> check_mode{-1};  // -1: not read yet, else a ThreadCheck
std::mutex reported_mutex;
std::set<std::string> reported;  // the places logged once

pid_t this_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::string thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "unnamed";
  return name;
}

// How many of the waiting thread's calls a panic lists: enough to reach from
// the shell's operation through its helpers and the code that called them to
// the runtime's task that ran it; a deep recursion is cut there.
constexpr std::size_t calls_listed = 16;

// The calls the thread is in, innermost first, each with its function, file
// and line as the program's line tables give them.
std::string calls_text(const boost::stacktrace::stacktrace& calls) {
  std::string text = "\nthe waiting thread's calls, innermost first:\n" + boost::stacktrace::to_string(calls);
  if (text.back() == '\n') text.pop_back();
  return text;
}

// Strictly: logs the line (and `calls`, when given), writes it to standard
// error and ends the process. Otherwise: logs it once per place and goes on.
void report(const std::string& text, const std::source_location& where,
            const boost::stacktrace::stacktrace* calls = nullptr) {
  if (thread_check() == ThreadCheck::strict) {
    const std::string panic = calls ? text + calls_text(*calls) : text;
    log::get("platform")->critical("panic: {}", panic);
    log::flush();
    const std::string line = "panic: " + panic + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
  }
  {
    std::lock_guard lock(reported_mutex);
    if (!reported.insert(std::string(where.file_name()) + ":" + std::to_string(where.line())).second) return;
  }
  log::get("platform")->error("{}", text);
}

// The function's qualified name alone, without what the compiler writes
// around it (the result's type, the parameters, const).
std::string function_text(const std::source_location& where) {
  std::string_view name = where.function_name();
  name = name.substr(0, name.find('('));
  if (const auto space = name.rfind(' '); space != std::string_view::npos) name.remove_prefix(space + 1);
  return std::string(name);
}

std::string place_text(const std::source_location& where) {
  return std::string(where.function_name()) + " (" + where.file_name() + ":" + std::to_string(where.line()) +
         ") on thread " + thread_name();
}

}  // namespace

void claim_main_thread() { main_tid.store(this_tid()); }

bool on_main_thread() {
  const pid_t main = main_tid.load();
  return this_tid() == (main != 0 ? main : ::getpid());
}

ThreadCheck thread_check() {
  int mode = check_mode.load();
  if (mode < 0) {
    const char* text = std::getenv("TESSARIL_THREAD_CHECK");
    const bool strict = text && (std::strcmp(text, "strict") == 0 || std::strcmp(text, "1") == 0);
    mode = static_cast<int>(strict ? ThreadCheck::strict : ThreadCheck::log_once);
    int unset = -1;
    if (!check_mode.compare_exchange_strong(unset, mode)) mode = unset;
  }
  return static_cast<ThreadCheck>(mode);
}

void set_thread_check(ThreadCheck check) { check_mode.store(static_cast<int>(check)); }

std::string off_main_thread_text(const std::source_location& where) {
  return "GTK, WebKit or JavaScriptCore called off the main thread, in " + place_text(where);
}

void require_main_thread(const std::source_location& where) {
  if (on_main_thread()) return;
  report(off_main_thread_text(where), where);
}

std::string worker_waits_text(const std::source_location& operation, const std::source_location& caller) {
  return "a runtime worker waited for the main thread, in " + function_text(operation) + ", waited for by " +
         place_text(caller);
}

void require_may_wait_for_main(const std::source_location& operation, const std::source_location& caller) {
  if (on_main_thread() || !runtime::on_runtime_worker()) return;
  // `caller` is the code that called the operation, which may be a helper of
  // the shell's (opening the portal window) called in turn by the code that
  // made the worker wait (a page command): the calls that led here name that
  // code too. They are listed from the operation on, in the panic only: a
  // user's run, which goes on, does not walk the stack at every wait.
  if (thread_check() != ThreadCheck::strict) {
    report(worker_waits_text(operation, caller), caller);
    return;
  }
  const boost::stacktrace::stacktrace calls(1, calls_listed);
  report(worker_waits_text(operation, caller), caller, &calls);
}

}  // namespace tessaril::platform::gtk
