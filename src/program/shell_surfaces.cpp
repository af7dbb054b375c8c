#include "program/shell_surfaces.h"

#include "platform/shell.h"
#include "shell/main_window.h"

namespace tessaril::program {

bool ShellMainWindow::main_window_in_front() { return shell::main_window_in_front(app_); }

void ShellTray::refresh(const app::DesktopState& snapshot) {
  if (!follower_.changed(snapshot)) return;
  auto& shell = app_.shell();
  tray::refresh([&shell](std::function<void()> work) { shell.post(std::move(work)); }, state_ ? state_() : nullptr,
                snapshot);
}

}  // namespace tessaril::program
