#include "companion/slides/meeting_window.h"

#include "companion/capture/capture_window.h"
#include "detect/classify.h"
#include "runtime/text.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaril::slides {

using platform::PhysicalRect;

namespace {

// One row of cells at a time: each byte of the pixels in the cell row's rows is
// first summed down its column (16 bits wide, folded into 32 bits before 257
// rows could overflow it), then the column sums are added across each cell.
// That reads every pixel once with a handful of vector adds, and gives exactly
// the sum of the weighted pixels, since the weights are applied to whole sums.
class ColumnSums {
 public:
  explicit ColumnSums(std::size_t bytes) : narrow_(bytes), wide_(bytes), bytes_(bytes) {}

  void clear() { std::fill(wide_.begin(), wide_.end(), 0u); }

  void add_row(const std::uint8_t* row) {
    std::uint16_t* acc = narrow_.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes_; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      auto* lo = reinterpret_cast<__m128i*>(acc + i);
      auto* hi = reinterpret_cast<__m128i*>(acc + i + 8);
      _mm_storeu_si128(lo, _mm_add_epi16(_mm_loadu_si128(lo), _mm_unpacklo_epi8(v, zero)));
      _mm_storeu_si128(hi, _mm_add_epi16(_mm_loadu_si128(hi), _mm_unpackhi_epi8(v, zero)));
    }
#endif
    for (; i < bytes_; ++i) acc[i] = static_cast<std::uint16_t>(acc[i] + row[i]);
    if (++narrow_rows_ == 257) fold();
  }

  // The column sums of the rows added since the last clear.
  const std::vector<std::uint32_t>& sums() {
    fold();
    return wide_;
  }

 private:
  std::vector<std::uint16_t> narrow_;
  std::vector<std::uint32_t> wide_;
  std::size_t bytes_;
  unsigned narrow_rows_ = 0;

  void fold() {
    if (narrow_rows_ == 0) return;
    for (std::size_t i = 0; i < bytes_; ++i) wide_[i] += narrow_[i];
    std::fill(narrow_.begin(), narrow_.end(), std::uint16_t{0});
    narrow_rows_ = 0;
  }
};

}  // namespace

std::vector<std::uint8_t> thumbnail(const platform::ScreenPicture& picture) {
  const std::uint64_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || picture.pixels.size() < w * h * 4) return {};
  std::uint64_t x0s[thumb_columns], x1s[thumb_columns];
  for (std::uint64_t c = 0; c < thumb_columns; ++c) {
    x0s[c] = c * w / thumb_columns;
    x1s[c] = std::min(std::max((c + 1) * w / thumb_columns, x0s[c] + 1), w);
  }
  std::vector<std::uint8_t> out;
  out.reserve(thumb_cells);
  const std::uint8_t* px = picture.pixels.data();
  ColumnSums columns(static_cast<std::size_t>(w) * 4);
  for (std::uint64_t r = 0; r < thumb_rows; ++r) {
    const std::uint64_t y0 = r * h / thumb_rows;
    const std::uint64_t y1 = std::min(std::max((r + 1) * h / thumb_rows, y0 + 1), h);
    columns.clear();
    for (std::uint64_t y = y0; y < y1; ++y) columns.add_row(px + y * w * 4);
    const auto& sums = columns.sums();
    for (std::uint64_t c = 0; c < thumb_columns; ++c) {
      std::uint64_t blue = 0, green = 0, red = 0;
      for (std::uint64_t x = x0s[c]; x < x1s[c]; ++x) {
        blue += sums[x * 4];
        green += sums[x * 4 + 1];
        red += sums[x * 4 + 2];
      }
      const std::uint64_t count = (y1 > y0 && x1s[c] > x0s[c]) ? (y1 - y0) * (x1s[c] - x0s[c]) : 0;
      const std::uint64_t sum = 299 * red + 587 * green + 114 * blue;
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
