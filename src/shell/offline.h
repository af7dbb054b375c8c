#pragma once
// Navigation errors of the portal and the offline page laid over it. Not
// built yet: the portal's finished loads are handed in here and go no further,
// and a new main window has no offline state to reset.
#include "platform/shell.h"

#include <optional>
#include <string>

namespace tessaril::shell {

class AppHandle;

// A finished load of the portal's top-level document.
struct NavigationReport {
  std::string url;
  std::optional<platform::LoadFailure> failure;  // none: it loaded
};

// Ends any offline episode and clears the offline-page and portal-hidden flags
// and the refused-navigation mark, before the main window's portal is made.
void reset_offline_state(AppHandle& app);

namespace offline {
void on_navigation_completed(AppHandle& app, const NavigationReport& report);
}

}  // namespace tessaril::shell
