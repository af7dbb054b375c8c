#pragma once
// The recorder's window surfaces that the window code already offers: whether
// the main window is in front, and the tray's refresh.
#include "recorder/recorder.h"
#include "shell/app_handle.h"
#include "shell/tray.h"

#include <atomic>
#include <functional>

namespace tessaril::program {

class ShellMainWindow final : public recorder::MainWindow {
 public:
  ShellMainWindow(shell::AppHandle& app, const std::atomic<bool>& portal_dark) : app_(app), portal_dark_(portal_dark) {}
  bool main_window_in_front() override;
  bool panel_open() override;
  void open_panel() override;

 private:
  shell::AppHandle& app_;
  const std::atomic<bool>& portal_dark_;
};

// The tray's refresh on the event-loop thread, when a snapshot changed what
// the tray shows; nothing until the tray is built.
class ShellTray final : public recorder::TrayRefresh {
 public:
  ShellTray(shell::AppHandle& app, std::function<tray::TrayState*()> state) : app_(app), state_(std::move(state)) {}
  void refresh(const app::DesktopState& snapshot) override;

 private:
  shell::AppHandle& app_;
  std::function<tray::TrayState*()> state_;
  tray::TrayFollower follower_;
};

}  // namespace tessaril::program
