#pragma once
// Where the main window opens and what is remembered of where it was left:
// a remembered placement is checked against today's screens; every move and
// resize is remembered and written to window.json one second after the last.
#include "app/placement.h"
#include "platform/shell.h"

#include <optional>
#include <vector>

namespace tessaril::shell {

class AppHandle;

inline constexpr double frame_width = 16;   // added to an inner width to reach the outer frame
inline constexpr double frame_height = 40;  // added to an inner height
inline constexpr platform::LogicalSize min_window_size{880, 600};
inline constexpr platform::LogicalSize default_window_size{1280, 840};

struct WindowGeometry {
  platform::LogicalSize inner_size = default_window_size;
  std::optional<platform::LogicalPoint> outer_position;  // none: centred on the primary monitor
  bool maximized = true;
  bool operator==(const WindowGeometry&) const = default;
};

// The default: 1280 × 840, centred on the primary monitor, maximized.
WindowGeometry default_geometry();

// The remembered placement put on today's monitors; none when it is
// implausible or on no screen now (the window then opens as the default).
std::optional<WindowGeometry> fit_to_screens(const app::Placement& remembered,
                                             const std::vector<platform::Monitor>& monitors);

// What the main window opens with: the remembered placement fitted to the
// screens, else the default (logged unless nothing was remembered).
WindowGeometry restored_geometry(AppHandle& app);

// What the main window reports of itself, in physical pixels.
struct WindowReading {
  double x = 0, y = 0;           // outer position
  double width = 0, height = 0;  // inner size
  bool minimized = false;
  bool maximized = false;
  double scale = 1;
};

// The placement to remember for a reading, given what is remembered; none when
// nothing changes (a minimized or parked window, an unusable reading, or the
// same placement).
std::optional<app::Placement> placement_to_remember(const WindowReading& reading,
                                                    const std::optional<app::Placement>& remembered);

// After a move or resize of the main window: remembers where it is and, when
// that changed, writes window.json one second after the last change.
void remember_placement(AppHandle& app);

namespace placement {
// Writes window.json on the calling thread when the placement changed since
// the last save; nothing when the application state is not there yet.
void save_current(AppHandle& app);
}  // namespace placement

}  // namespace tessaril::shell
