#pragma once
// What the recorder reaches of the windows: the tray, the floating bar, the
// main window, the capture shortcut and the scripts it sends into the portal.
// Each operation says what it promises; none reports a failure the recorder
// would act on. The tray, the capture shortcut and the portal guard are called
// from the recorder's task, on a worker thread of the runtime, and hand window
// work to the main thread themselves; the floating bar and the main window are
// called on the main thread, where the recorder posts that work.
#include "app/desktop_state.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace tessaril::recorder {

// The tray's status line, start/stop entry, check mark, update entry, tooltip
// and picture.
class TrayRefresh {
 public:
  virtual ~TrayRefresh() = default;
  // Brings everything the tray shows in line with the snapshot on the
  // event-loop thread; failures are dropped.
  virtual void refresh(const app::DesktopState& snapshot) = 0;
};

// The floating bar window "bar" (main thread).
class FloatingBar {
 public:
  virtual ~FloatingBar() = default;
  // Builds and shows the bar (out of view while the main window is in front); logs its own failure.
  virtual void open_bar() = 0;
  // Destroys the bar when it exists.
  virtual void close_bar() = 0;
  // 12 s from now closes the bar unless the status wants it again by then; returns at once.
  virtual void close_bar_later() = 0;
  // Shows the bar without activating it (true) or hides it (false); failures are dropped.
  virtual void show_bar(bool show) = 0;
  // Starts the stop-hint task without waiting for it: the dismissal is
  // forgotten, the bar is brought up, and when it still cannot be seen the
  // notification "Tessaril is recording" / "Press Ctrl+Alt+Shift+R again to
  // stop and save" is shown.
  virtual void show_stop_hint() = 0;
};

// The main window (main thread).
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // The main window exists, is not minimised, is visible and is in front.
  virtual bool main_window_in_front() = 0;
  // Whether the recorder panel is open now (any thread).
  virtual bool panel_open() = 0;
  // Opens the recorder panel and does not wait for it (any thread).
  virtual void open_panel() = 0;
};

// The capture shortcut Ctrl+Alt+Shift+S.
class CaptureShortcut {
 public:
  virtual ~CaptureShortcut() = default;
  // Starts the capture-shortcut watcher on the blocking pool and returns at
  // once; it registers or lets go of the key by the wanted flag and reports
  // back with `CaptureKeyChanged`.
  virtual void watch_capture() = 0;
};

// Scripts sent into the portal page.
class PortalGuard {
 public:
  virtual ~PortalGuard() = default;
  // The script wrapped so that it does nothing unless the page is on the
  // portal's host (of the current settings).
  virtual std::string portal_guard_script(std::string_view script) = 0;
};

}  // namespace tessaril::recorder
