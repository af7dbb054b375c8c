#pragma once
// The main-thread check. GTK, GDK, WebKit and JavaScriptCore are not made
// for threads: a call from any other thread (a reference count changed on
// two threads, a string of the engine's freed on the wrong one) corrupts
// memory silently, and the program dies minutes later somewhere else.
//
// Every Linux-side entry point that touches them begins with
//
//   require_main_thread();
//
// which does nothing on the main thread. Elsewhere it reports the caller
// (function, file and line, the thread's name): with TESSARIL_THREAD_CHECK=strict
// in the environment (tests and scripts/run.sh set it) it logs the line,
// writes it to standard error and aborts the process, so the fault is seen
// where it is made; otherwise it logs an error once per place and goes on.
//
// A wait for the main thread has its own check: every Linux-side call that
// blocks its caller until the main thread answers (the shell's queries and
// changes, the shortcut facility's registration) begins with
//
//   require_may_wait_for_main();
//
// A runtime worker ("tessaril-worker") must never wait there: the main thread
// may itself be waiting for a task, and the runtime's few workers carry every
// task of the program. The blocking pool ("tessaril-pool") may wait, and so
// may plain threads of their own. A worker that waits is reported as a call
// off the main thread is: strictly, the process ends naming the place, and
// its panic lists the worker's calls from the operation on (a bounded number,
// with their functions, files and lines), so that the code which reached the
// operation through a helper is named too.
//
// The main thread is the one that started the shell (`GtkShell::start`),
// until then the process's first thread.
#include <source_location>
#include <string>

namespace tessaril::platform::gtk {

void claim_main_thread();
bool on_main_thread();

enum class ThreadCheck { log_once, strict };
// Read from TESSARIL_THREAD_CHECK when first needed; tests may set it.
ThreadCheck thread_check();
void set_thread_check(ThreadCheck check);

// The report of a call off the main thread, as it is logged.
std::string off_main_thread_text(const std::source_location& where);

void require_main_thread(const std::source_location& where = std::source_location::current());

// The report of a runtime worker that waits for the main thread: it names
// the operation that waits and, for the developer to go to, the place of the
// code that called it and so waited (`caller`, carried down from the
// operation's defaulted argument; the operation's own place when it is the
// waiting code itself).
std::string worker_waits_text(const std::source_location& operation, const std::source_location& caller);

// Does nothing on the main thread (the work runs in place there) and on any
// thread but a runtime worker.
void require_may_wait_for_main(const std::source_location& operation = std::source_location::current(),
                               const std::source_location& caller = std::source_location::current());

}  // namespace tessaril::platform::gtk
