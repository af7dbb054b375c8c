#pragma once
// The loading screen that covers the portal until it has drawn its first
// screen. Not built yet: the stage stays down and nothing is ever shown; the
// main window already calls in where the screen will hook on.
#include <cstdint>

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::shell::loading {

// A build of the main window starts a new loading generation, with the stage
// up when the screen is `shown`, else down; answers the new generation.
std::uint64_t begin(AppHandle& app, bool shown);
// True while the stage is not down.
bool is_up(AppHandle& app);
// The 20 s limit of the loading generation just begun.
void start_limit_timer(AppHandle& app, std::uint64_t generation);

}  // namespace tessaril::shell::loading
