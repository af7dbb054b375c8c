#pragma once
// The floating bar: a small window of its own, labelled "bar", that floats in
// the bottom-right corner of the desktop while a call records (or the
// account's notetaker records one here). It sits above every window on every
// workspace, never shows in the taskbar, never takes the keyboard focus, and
// steps aside while the main window is in front. The recorder's status
// publisher opens it and starts its delayed close; its page sizes it
// (`expand_bar`), closes it when its leaving is over (`close_bar_when_idle`)
// and when the user hides it.
//
// Threads: the operations that touch the window run on the main thread,
// where the recorder and the commands answered in place call them (on another
// thread they wait for it). `close_bar_later` may be called anywhere.
// Log lines: tessaril_desktop_lib::shell.
#include "platform/shell.h"
#include "recorder/recorder.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessaril::app {
struct ProcessWide;
class Notifier;
}  // namespace tessaril::app

namespace tessaril::shell {

class AppHandle;

inline constexpr const char* bar_title = "Tessaril is recording";
inline constexpr double bar_side = 64;         // logical pixels, collapsed: 64 × 64
inline constexpr double bar_open_width = 582;  // logical pixels, opened into its pill: 582 × 64
inline constexpr double bar_inset = 16;        // from the work area's right and bottom edges
inline constexpr std::chrono::seconds bar_close_delay{12};

// The monitor the window system calls primary; none when it names none or
// cannot say.
std::optional<platform::Monitor> primary_monitor(const platform::Shell& shell);

// Where the bar opens, in logical pixels: 16 in from the right and bottom
// edges of the monitor's work area (at its left or top edge when it is too
// small for that); (1200, 900) without a monitor.
platform::LogicalPoint bar_place(const std::optional<platform::Monitor>& monitor);

// Places the window in physical pixels without raising or activating it; its
// one web view takes the whole window. Each side is at least 1.
platform::Result<> size_bar(platform::Shell& shell, const std::string& label, platform::PhysicalRect bounds);
// Shows the bar without activating it (true) or hides it; failures are dropped.
void show_bar(platform::Shell& shell, bool show);

// Builds and shows the bar, collapsed, hidden at once when the main window is
// in front. A failure is logged and leaves no bar.
void open_bar(AppHandle& app);
// Destroys the bar when it exists, collapsed for its next opening.
void close_bar(AppHandle& app);
// Closes the bar unless the status wants it (a recording is on, or the
// notetaker's meeting is shown on it); without an application state, closes it.
void close_bar_when_idle(AppHandle& app);
// 12 s from now, `close_bar_when_idle` (on the main thread). Returns at once.
void close_bar_later(AppHandle& app);
// Forgets a dismissal, opens the bar when there is none, and tells whether it
// can be seen: it exists and the main window is not in front.
bool bring_up_bar(AppHandle& app, app::ProcessWide& process);
// The bar page's opening and closing of its pill: `expanded` opens it to 582
// logical pixels, towards the left when `left` (the window moves left by the
// difference, so the circle stays put); closing brings it back to 64 and to
// where it stood. A request for the state the bar is in, a missing bar and
// an unreadable position or scale change nothing.
void expand_bar(AppHandle& app, bool expanded, bool left);

// The recorder's floating bar (main thread). Its stop hint runs as a task:
// the bar brought up, else the notification that says how to stop.
class ShellFloatingBar final : public recorder::FloatingBar {
 public:
  ShellFloatingBar(AppHandle& app, app::ProcessWide& process, app::Notifier& notifier)
      : app_(app), process_(process), notifier_(notifier) {}
  void open_bar() override;
  void close_bar() override;
  void close_bar_later() override;
  void show_bar(bool show) override;
  void show_stop_hint() override;

 private:
  AppHandle& app_;
  app::ProcessWide& process_;
  app::Notifier& notifier_;
};

}  // namespace tessaril::shell
