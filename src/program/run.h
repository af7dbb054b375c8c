#pragma once
// The program's start: everything before the window event loop, then the loop.
#include "config/context.h"

#include <functional>

namespace tessaril::program {

struct RunOptions {
  // Builds the application context (on a thread of its own). Tests give one
  // that fails; the program uses the generated one.
  std::function<config::AppContext()> build_context;
};

// Does not return while the program runs; answers the process's exit code.
int run(int argc, char** argv, RunOptions options = {});

// Whether the process arguments (the program path included) hold `flag` exactly.
bool has_flag(int argc, const char* const* argv, const char* flag);
// Whether the process arguments (the program path included) hold "--minimized" exactly.
bool has_minimized_flag(int argc, const char* const* argv);

// An exit request passes only when it carries an exit code (the program's own
// Quit, a restart); the last window closing asks without one and is held back.
inline bool exit_request_passes(std::optional<int> code) { return code.has_value(); }

}  // namespace tessaril::program
