#pragma once
// Start at log-in: the desktop session's autostart entry of this program.
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <string>

namespace tessaril::platform {

using runtime::Result;

// What the entry that applies to this user would start.
enum class AutostartCommand {
  missing,           // no entry, or one that starts nothing
  works,             // starts this program, and its file is there
  program_missing,   // names this program at a place where no file is
  another_program,   // starts something else; not ours to change
};

struct AutostartState {
  bool turned_off = false;  // the user switched the entry off in the session's startup settings
  AutostartCommand command = AutostartCommand::missing;
};

// Reads and writes files: call it from the blocking pool (any one thread at a
// time), never from the main thread or a runtime worker.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // The entry as the session would read it; an error (the system's text) when it cannot be read.
  [[nodiscard]] virtual Result<AutostartState> read() = 0;
  // Makes this program start at log-in with "--minimized".
  [[nodiscard]] virtual Result<> enable() = 0;
  // Makes it not start at log-in.
  [[nodiscard]] virtual Result<> disable() = 0;
};

}  // namespace tessaril::platform
