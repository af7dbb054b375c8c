#include "program/shell_surfaces.h"

#include "platform/shell.h"
#include "shell/main_window.h"
#include "shell/panel.h"

namespace tessaril::program {

bool ShellMainWindow::main_window_in_front() { return shell::main_window_in_front(app_); }
bool ShellMainWindow::panel_open() { return shell::panel_open(app_); }
void ShellMainWindow::open_panel() {
  app_.shell().post([&app = app_, &dark = portal_dark_] { shell::set_panel(app, true, dark); });
}

void ShellTray::refresh(const app::DesktopState& snapshot) {
  if (!follower_.changed(snapshot)) return;
  auto& shell = app_.shell();
  tray::refresh([&shell](std::function<void()> work) { shell.post(std::move(work)); }, state_ ? state_() : nullptr,
                snapshot);
}

}  // namespace tessaril::program
