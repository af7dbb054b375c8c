#pragma once
// The native loading window over the portal area of the main window, sized in
// physical pixels. Not built yet: it never exists, so fitting and closing it
// do nothing.
#include "platform/shell.h"

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::shell::splash {

// Makes it as a child of the main window at (0, 0) with `size`.
void create(AppHandle& app, platform::PhysicalSize size);
// Moves it to (0, 0) with `size`, on top, without taking the focus.
void fit(AppHandle& app, platform::PhysicalSize size);
void close(AppHandle& app);
bool exists(AppHandle& app);

}  // namespace tessaril::shell::splash
