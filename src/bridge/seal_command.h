#pragma once
// The page command bar_seal, a task: the floating bar's page asks once at
// load whether its circle may show the seal mascot (companion/bar_seal.h).
// It takes the calling window itself, so a web view inside another window
// (the status strip, the recorder panel) gets the argument error instead.
#include "bridge/dispatcher.h"
#include "service/net/net_context.h"

namespace tessaril::platform {
class Shell;
}
namespace tessaril::app {
class SealMemory;
}

namespace tessaril::bridge {

// The answer of a call from a web view that is not its window's own page.
inline constexpr const char* not_own_window_text = "bar_seal answers only a window's own page.";

struct SealCommandNeeds {
  net::NetContext net;                  // the service's requests and their clock
  platform::Shell& shell;               // the window's protection from screen captures
  app::SealMemory& memory;              // the run's remembered answer (the process-wide record's)
};

void register_seal_command(Dispatcher& dispatcher, SealCommandNeeds needs);

}  // namespace tessaril::bridge
