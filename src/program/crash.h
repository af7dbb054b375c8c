#pragma once
// The panic hooks of the process: an exception nobody catches and a fatal
// signal each leave one line in the log before the process ends the usual way.
#include <filesystem>

namespace tessaril::program {

// Installs the terminate handler ("panic: {what}" at error level under
// tessaril_desktop_lib, then the previous handler) and the fatal-signal
// handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGABRT: a line
// prepared in advance, written with write(2) to the log file and standard
// error once per process however often the handler is entered, then the
// signal again with its default action, which ends the process.
void install_panic_hooks();

// The log file the signal handlers append to; called once it is open.
void set_crash_log(const std::filesystem::path& log_file);

}  // namespace tessaril::program
