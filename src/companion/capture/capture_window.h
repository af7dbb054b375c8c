#pragma once
// The capture task and the capture window (label `capture`, capture.html):
// the user asks for a screen moment, the monitor they look at is grabbed
// (the portal window put out of the way first when it is in front), the
// picture waits in the pending slot, and the window shows its preview until
// the page saves it or the window goes.
#include "app/capture_slot.h"
#include "platform/screen_grab.h"
#include "platform/shell.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::capture {

inline constexpr const char* window_label = "capture";
inline constexpr const char* window_title = "Capture screen";
inline constexpr const char* not_captured_title = "Screen not captured";

struct CaptureNeeds {
  shell::AppHandle& app;            // the shell, the clock, the executors, the notifier
  app::CaptureRecords& records;     // the slot and the task's counters
  platform::ScreenGrabber& grabber;
};

struct CaptureRequest {
  std::string session_id;  // the meeting session the moment goes to
  std::string origin;      // the portal origin as it stands
  std::optional<std::string> title;
};

// Starts the capture task; returns at once, from any thread. A capture window
// that is open is brought forward instead, and a request while another grab
// is under way is dropped. Failures end in a warning and a notification.
void open_capture_window(const CaptureNeeds& needs, CaptureRequest request);

// The monitor that holds most of `window`, else the one nearest to it.
std::optional<platform::Monitor> monitor_near(const std::vector<platform::Monitor>& monitors,
                                              const platform::PhysicalRect& window);
// The monitor under `point`, else the one nearest to it.
std::optional<platform::Monitor> monitor_at(const std::vector<platform::Monitor>& monitors,
                                            platform::PhysicalPoint point);

// The monitor the capture window opens on: the one that holds the centre of
// the grabbed rectangle, else the primary one; none when neither is there
// (the grabbed monitor went meanwhile and the window system names no primary).
std::optional<platform::Monitor> window_monitor(const std::vector<platform::Monitor>& monitors,
                                                const platform::PhysicalRect& grabbed);

struct WindowPlace {
  platform::LogicalSize size;
  platform::LogicalPoint position;
};
// The capture window's place: at most 960 × 720 logical pixels and 0.8 of the
// monitor either way, centred on it; 960 × 720 at (160, 90) without one.
WindowPlace capture_window_place(const std::optional<platform::Monitor>& monitor);

}  // namespace tessaril::capture
