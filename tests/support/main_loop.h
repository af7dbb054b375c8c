#pragma once
// For tests of the GLib side: runs the default main context (where the
// session bus delivers its calls and signals) until a condition holds.
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tessaril::test {

// False when `done` did not come true within the limit.
template <typename Fn>
bool pump_until(Fn done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Real-library tests need a display and a session bus.
inline bool have_display_and_bus() { return std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

}  // namespace tessaril::test
