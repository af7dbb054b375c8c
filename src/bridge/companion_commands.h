#pragma once
// The commands of the companion windows: the floating bar's page closes,
// hides and sizes its window (answered in place, on the main thread), and the
// bar's and the recorder panel's Coach button opens the live-coaching window
// (a task). Each answers null whatever happens inside; only a bad argument or
// a missing application state fails it.
#include "bridge/dispatcher.h"

namespace tessaril::app {
struct ProcessWide;
}
namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

struct CompanionCommandNeeds {
  shell::AppHandle& app;
  app::ProcessWide& process;  // the dismissed-meeting slot
};

// The bar's leaving is over: it closes unless the status wants it again.
CommandResult bar_done(shell::AppHandle& app);
// Hide: the bar is dismissed for the meeting the status is about (while it is
// in use) and closes.
CommandResult bar_dismiss(shell::AppHandle& app, app::ProcessWide& process, app::AppState& state);
CommandResult bar_expand(shell::AppHandle& app, bool expanded, bool left);

// Registers bar_done, bar_dismiss and bar_expand in place, and open_coach as a task.
void register_companion_commands(Dispatcher& dispatcher, CompanionCommandNeeds needs);

}  // namespace tessaril::bridge
