#pragma once
// The window commands of the portal and of the offline page, answered in
// place: the portal's word that its first screen is drawn, whether its own
// companion bar stands, its theme, and the offline page's Try again. Each
// answers null whatever happens inside; only a bad argument fails it.
#include "bridge/dispatcher.h"

#include <atomic>

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

struct WindowCommandNeeds {
  shell::AppHandle& app;
  std::atomic<bool>& portal_dark;  // the portal theme flag
};

CommandResult portal_ready(shell::AppHandle& app);
CommandResult companion_bar(shell::AppHandle& app, bool standing);
CommandResult retry_portal(shell::AppHandle& app, bool by_hand);
// Emits "theme-changed" to every page only when the flag changes.
CommandResult set_theme(shell::AppHandle& app, std::atomic<bool>& portal_dark, bool dark);

// Registers portal_ready, companion_bar, set_theme and retry_portal, in place.
void register_window_commands(Dispatcher& dispatcher, WindowCommandNeeds needs);

}  // namespace tessaril::bridge
