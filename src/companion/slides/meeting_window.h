#pragma once
// One look at a call's meeting window for the slides watcher: the window in
// front must be the recorded call's (a Zoom meeting or webinar window, or the
// call's Google Meet tab in a browser); the part of the screen it covers, on
// its nearest monitor and without a browser's tab strip and address bar, is
// copied from the window's own contents (so Tessaril's floating bar and any
// other window above it are not in the copy) and reduced to a 32 × 18 grid of
// grey values. Only the window in front is ever looked at: nothing is brought
// forward, and a copy is dropped when another window came in front while it
// was taken. Keeps no state but the watch's hold on the window; the blocking
// pool (it blocks on the display).
#include "detect/call.h"
#include "platform/foreground_window.h"
#include "platform/screen_grab.h"
#include "platform/shell.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::slides {

inline constexpr std::uint32_t thumb_columns = 32;
inline constexpr std::uint32_t thumb_rows = 18;
inline constexpr std::uint32_t thumb_cells = thumb_columns * thumb_rows;
inline constexpr std::int32_t min_region_side = 200;
inline constexpr std::int32_t browser_top_cut = 120;  // at a scale of 1 (96 dpi)

struct SlideSample {
  std::vector<std::uint8_t> thumbnail;  // 576 grey values, top row first; empty when the pixels were short
  platform::HeldPicture picture;        // the copied region at full size, copied out only to be posted
};

// The grey grid of a picture: each cell the integer mean of
// 299 red + 587 green + 114 blue over its pixels, divided by 1,000; empty when
// the picture has no size or fewer bytes than its size needs.
std::vector<std::uint8_t> thumbnail(const platform::ScreenPicture& picture);

namespace detail {
// The ways of summing the grid, for tests that check each one this machine
// runs against the others; `thumbnail` takes the fastest.
enum class GridKernel { portable, sse2, avx2 };
bool grid_kernel_runs_here(GridKernel kernel);
std::vector<std::uint8_t> thumbnail_by(const platform::ScreenPicture& picture, GridKernel kernel);
}  // namespace detail

// Whether a window of this title and program is the call's meeting window.
bool is_meeting_window(detect::CallApp app, const std::optional<std::string>& meet_code, std::string_view title,
                       std::string_view program);

// The part of the screen to copy for a meeting window with this frame: cut to
// its nearest monitor, less the browser's top (for Meet, when not full
// screen); none without a monitor or when less than 200 × 200 pixels remain.
std::optional<platform::PhysicalRect> meeting_region(detect::CallApp app, const platform::PhysicalRect& frame,
                                                     const std::vector<platform::Monitor>& monitors);

// The window whose own contents a sample copies, and the watch's hold that
// keeps them readable; without a hold the screen's contents are copied.
struct OwnContents {
  platform::WindowHold* hold = nullptr;
  std::uint64_t window = 0;
};

// One sample of a region (screen pixels): its copy and the copy's grid, summed
// band by band as the copy comes in; none when it could not be copied.
std::optional<SlideSample> sample_region(platform::ScreenGrabber& grabber, const platform::PhysicalRect& region,
                                         OwnContents own = {});

struct SamplerNeeds {
  platform::ForegroundWindows& windows;
  platform::ScreenGrabber& grabber;
  std::vector<platform::Monitor> monitors;  // read on the main thread just before
  platform::WindowHold* hold = nullptr;     // the watch's: the meeting window's own contents; none: the screen's
};

// One look: the sample, or none for every failure (not the meeting window,
// minimised, too small, not copied, another window in front by the end).
std::optional<SlideSample> find_meeting_window(detect::CallApp app, const std::optional<std::string>& meet_code,
                                               const SamplerNeeds& needs);

}  // namespace tessaril::slides
