#pragma once
// Which of the user's windows the "Back to your work" card lists: the work
// windows when a call begins, how a listed window is recognised again later
// (handle, process and program together, since each of them is reused), and
// the short texts a row shows (the program's label and the title without the
// part that only names the program). Keeps no state between calls.
// Log target: tessaril_desktop_lib::resume.
#include "detect/call.h"
#include "detect/scan.h"
#include "platform/work_windows.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::resume {

using platform::WorkWindow;

// Program file names that never own a work window, compared with the
// lower-cased name, whole: the system's input, web-view, shell, start-menu,
// search and lock programs, and the Linux desktops' programs of the same kinds.
inline constexpr std::array<std::string_view, 17> EXCLUDED_PROGRAMS{
    "textinputhost.exe", "msedgewebview2.exe", "shellexperiencehost.exe", "startmenuexperiencehost.exe",
    "searchhost.exe",    "searchapp.exe",      "lockapp.exe",             "ibus-ui-gtk3",
    "ibus-x11",          "webkitwebprocess",   "gnome-shell",             "plasmashell",
    "xfce4-panel",       "xfdesktop",          "krunner",                 "xscreensaver",
    "light-locker"};

inline constexpr std::size_t windows_listed_at_most = 40;
inline constexpr std::size_t windows_on_a_card = 6;

// The windows in stacking order (front-most first) that could be work
// windows: shown, not minimised, on the current workspace, application
// windows that take the keyboard and are not kept above, unowned (or owned
// but standing alone), titled, and not of `own_process`; at most 40. Each
// process's program is asked once.
std::vector<WorkWindow> list_windows(platform::WorkWindows& windows, std::uint32_t own_process);

// The windows of `listed` that count as work windows for a call of `apps`,
// in list order, at most `count`.
std::vector<WorkWindow> work_windows(const std::vector<WorkWindow>& listed, const std::vector<detect::CallApp>& apps,
                                     std::size_t count);

// The distinct call applications a scan mentions, first met first.
using detect::scan_apps;

// The window's title now when it is still the same window and shown (same
// handle, same process, same program but for ASCII letter case); empty when
// it has no title now; none otherwise.
std::optional<std::string> still_open(platform::WorkWindows& windows, const WorkWindow& window);

// The short label of a program file name: "Word" for WINWORD.EXE, "Slack" for slack.
std::string app_label(std::string_view program);

// The title without a trailing part that only names the program.
std::string clean_title(std::string_view title, std::string_view program);

// The title when it is not blank, untrimmed.
std::optional<std::string> window_title(std::string_view title);

}  // namespace tessaril::resume
