#pragma once
// The live-coaching window, labelled "coach": the portal's live panel of one
// meeting, in a window of its own beside the call. It is held to that
// meeting's pages: a move to another page of the portal closes it and shows
// that page in the main window, and every other address goes to the system's
// browser. Log lines: tessaril_desktop_lib::shell.
#include "platform/shell.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::app {
struct DesktopState;
}

namespace tessaril::shell {

class AppHandle;

inline constexpr const char* coach_title = "Tessaril live coaching";

// The meeting to coach: none while live coaching is off, else the meeting
// the status is about.
std::optional<std::string> coach_meeting(const app::DesktopState& status);

// 1 to 64 ASCII letters, digits, "-" and "_".
bool is_meeting_id(std::string_view id);

// The coaching window's place and inner size, logical pixels: 16 in from the
// top and right edges of the work area, 400 wide, down to 8 above the
// floating bar (at least 560 high).
platform::LogicalRect coach_bounds(const std::optional<platform::Monitor>& monitor);

// What the coaching window does with an address its page goes to.
struct CoachAnswer {
  enum Kind { allow, outside, hand_over } kind = allow;
  std::string portal_path;  // hand_over: the path (with its query and fragment) for the main window
  bool operator==(const CoachAnswer&) const = default;
};
CoachAnswer coach_decision(std::string_view url, std::string_view coach_host);

// Opens the coaching window for `meeting` or takes the open one there, then
// shows and focuses it. Main thread.
void open_coach_window(AppHandle& app, const std::string& meeting);
// Closes the coaching window when it is open, and forgets its meeting. Main thread.
void close_coach(AppHandle& app);

}  // namespace tessaril::shell
