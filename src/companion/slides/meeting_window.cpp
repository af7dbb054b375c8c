#include "companion/slides/meeting_window.h"

#include "companion/capture/capture_window.h"
#include "detect/classify.h"
#include "runtime/text.h"

#include <algorithm>
#include <cmath>

namespace tessaril::slides {

using platform::PhysicalRect;

std::vector<std::uint8_t> thumbnail(const platform::ScreenPicture& picture) {
  const std::uint64_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || picture.pixels.size() < w * h * 4) return {};
  std::vector<std::uint8_t> out;
  out.reserve(thumb_cells);
  const std::uint8_t* px = picture.pixels.data();
  for (std::uint64_t r = 0; r < thumb_rows; ++r) {
    const std::uint64_t y0 = r * h / thumb_rows;
    const std::uint64_t y1 = std::min(std::max((r + 1) * h / thumb_rows, y0 + 1), h);
    for (std::uint64_t c = 0; c < thumb_columns; ++c) {
      const std::uint64_t x0 = c * w / thumb_columns;
      const std::uint64_t x1 = std::min(std::max((c + 1) * w / thumb_columns, x0 + 1), w);
      std::uint64_t sum = 0;
      for (std::uint64_t y = y0; y < y1; ++y) {
        const std::uint8_t* p = px + (y * w + x0) * 4;
        for (std::uint64_t x = x0; x < x1; ++x, p += 4) sum += 299u * p[2] + 587u * p[1] + 114u * p[0];
      }
      const std::uint64_t count = (y1 > y0 && x1 > x0) ? (y1 - y0) * (x1 - x0) : 0;
      out.push_back(static_cast<std::uint8_t>(count ? sum / (1000 * count) : 0));
    }
  }
  return out;
}

bool is_meeting_window(detect::CallApp app, const std::optional<std::string>& meet_code, std::string_view title,
                       std::string_view program) {
  const std::string lower_name = text::ascii_lower(program);
  switch (app) {
    case detect::CallApp::zoom: {
      if (lower_name.find("zoom") == std::string::npos) return false;
      const std::string head = text::lower_case(text::trim_whitespace(title)).substr(0, 12);
      return head == "zoom meeting" || head == "zoom webinar";
    }
    case detect::CallApp::meet: {
      if (detect::app_of_program(program) != detect::CallApp::browser) return false;
      if (lower_name.find("webview") != std::string::npos) return false;  // hosts web views, is no browser
      if (detect::app_of_window_title(title) != detect::CallApp::meet) return false;
      if (!meet_code) return true;
      return detect::meet_code_in(title) == *meet_code;
    }
    default:
      return false;
  }
}

std::optional<PhysicalRect> meeting_region(detect::CallApp app, const PhysicalRect& frame,
                                           const std::vector<platform::Monitor>& monitors) {
  const auto monitor = capture::monitor_near(monitors, frame);
  if (!monitor) return std::nullopt;
  const PhysicalRect& m = monitor->bounds;
  const std::int64_t wl = frame.x, wt = frame.y, wr = wl + frame.width, wb = wt + frame.height;
  const std::int64_t ml = m.x, mt = m.y, mr = ml + m.width, mb = mt + m.height;
  const bool full_screen = wl <= ml && wt <= mt && wr >= mr && wb >= mb;
  std::int64_t cut = 0;
  if (app == detect::CallApp::meet && !full_screen) {
    // The tab strip and address bar: 120 pixels at a scale of 1, more on a denser screen.
    cut = monitor->scale > 0 && std::isfinite(monitor->scale)
              ? static_cast<std::int64_t>(std::floor(browser_top_cut * monitor->scale))
              : browser_top_cut;
  }
  const std::int64_t left = std::max(wl, ml), top = std::max(wt, mt) + cut;
  const std::int64_t right = std::min(wr, mr), bottom = std::min(wb, mb);
  if (right - left < min_region_side || bottom - top < min_region_side) return std::nullopt;
  return PhysicalRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                      static_cast<int>(bottom - top)};
}

std::optional<SlideSample> find_meeting_window(detect::CallApp app, const std::optional<std::string>& meet_code,
                                               const SamplerNeeds& needs) {
  const auto window = needs.windows.foreground();
  if (!window || window->minimised || window->title.empty() || window->program.empty()) return std::nullopt;
  if (!is_meeting_window(app, meet_code, window->title, window->program)) return std::nullopt;
  const auto region = meeting_region(app, window->frame, needs.monitors);
  if (!region) return std::nullopt;
  auto picture = needs.grabber.grab(region->x, region->y, static_cast<std::uint32_t>(region->width),
                                    static_cast<std::uint32_t>(region->height), false);
  if (!picture) return std::nullopt;
  // The window in front may have changed while it was copied: the copy must be of the window checked.
  if (needs.windows.foreground_id() != window->id) return std::nullopt;
  SlideSample sample;
  sample.thumbnail = thumbnail(*picture);
  sample.picture = std::move(*picture);
  return sample;
}

}  // namespace tessaril::slides
