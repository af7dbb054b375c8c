#include "shell/offline.h"

namespace tessaril::shell {

void reset_offline_state(AppHandle&) {}

namespace offline {
void on_navigation_completed(AppHandle&, const NavigationReport&) {}
}  // namespace offline

}  // namespace tessaril::shell
