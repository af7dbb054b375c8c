#pragma once
// The native loading window over the portal area of the main window: a
// drawing area of the main window, sized in physical pixels, that paints the
// program's mark with three strokes sweeping in beside it every two seconds,
// "Opening Tessaril" under it and, from the eighth second on, "Taking longer
// than usual". It watches itself on every 16 ms tick and goes away once
// loading is down (unless the offline page is up) or once it has lived 22 s.
//
// Threads: `create`, `fit` and `close` run on the main thread (others post
// them); `exists` on the main thread or the blocking pool (it waits for the
// main thread's answer), never on a runtime worker.
#include "platform/shell.h"

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::shell::splash {

inline constexpr const char* label = "splash";
inline constexpr int tick_ms = 16;

// Makes it in the main window at (0, 0) with `size`, replacing an earlier one.
void create(AppHandle& app, platform::PhysicalSize size);
// Moves it to (0, 0) with `size`; nothing when it does not exist.
void fit(AppHandle& app, platform::PhysicalSize size);
void close(AppHandle& app);
bool exists(AppHandle& app);

}  // namespace tessaril::shell::splash
