#include "companion/slides/meeting_window.h"

#include "companion/capture/capture_window.h"
#include "detect/classify.h"
#include "runtime/text.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaril::slides {

using platform::PhysicalRect;

namespace {

// The grid is summed one row of cells at a time, reading the picture's rows
// in order (the way they arrive from the X server, band by band): each byte
// position of the cell row's rows is summed down its column into 16-bit
// lanes, and the column sums are added across each cell and weighed once.
// Every pixel is read once with a vector add, and the weights applied to
// whole sums give exactly the sum of the weighted pixels. A lane holds the
// sum of at most 257 rows (255 × 257 is the most it holds); a cell of more
// rows is summed 257 rows at a time and widened into 32-bit sums.
constexpr std::size_t most_rows_in_lanes = 257;

// Each kernel adds `rows` (at most 257) rows `stride` apart, bytes `from` to
// `bytes` of each, to `lanes`, and answers the first byte it left.
std::size_t rows_portable(const std::uint8_t* base, std::size_t stride, std::size_t rows, std::size_t from,
                          std::size_t bytes, std::uint16_t* lanes) {
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* p = base + y * stride;
    for (std::size_t i = from; i < bytes; ++i) lanes[i] = static_cast<std::uint16_t>(lanes[i] + p[i]);
  }
  return bytes;
}

#if defined(__SSE2__)
std::size_t rows_sse2(const std::uint8_t* base, std::size_t stride, std::size_t rows, std::size_t from,
                      std::size_t bytes, std::uint16_t* lanes) {
  const __m128i zero = _mm_setzero_si128();
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto add_to = [](std::uint16_t* at, __m128i v) {
    auto* o = reinterpret_cast<__m128i*>(at);
    _mm_storeu_si128(o, _mm_add_epi16(_mm_loadu_si128(o), v));
  };
  const std::size_t end = from + (bytes - from) / 16 * 16;
  std::size_t y = 0;
  // Two rows to one pass over the lanes.
  for (; y + 2 <= rows; y += 2) {
    const std::uint8_t* r0 = base + y * stride;
    const std::uint8_t* r1 = r0 + stride;
    for (std::size_t i = from; i < end; i += 16) {
      const __m128i a = load(r0 + i), b = load(r1 + i);
      add_to(lanes + i, _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
      add_to(lanes + i + 8, _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
    }
  }
  for (; y < rows; ++y) {
    const std::uint8_t* r0 = base + y * stride;
    for (std::size_t i = from; i < end; i += 16) {
      const __m128i a = load(r0 + i);
      add_to(lanes + i, _mm_unpacklo_epi8(a, zero));
      add_to(lanes + i + 8, _mm_unpackhi_epi8(a, zero));
    }
  }
  return end;
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define TESSARIL_THUMB_AVX2 1
// With AVX2 a byte widens to 16 bits on its load: half the work of SSE2's unpacks.
__attribute__((target("avx2"))) inline __m256i widened(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline void add_to(std::uint16_t* at, __m256i v) {
  auto* o = reinterpret_cast<__m256i*>(at);
  _mm256_storeu_si256(o, _mm256_add_epi16(_mm256_loadu_si256(o), v));
}

__attribute__((target("avx2"))) std::size_t rows_avx2(const std::uint8_t* base, std::size_t stride, std::size_t rows,
                                                       std::size_t from, std::size_t bytes, std::uint16_t* lanes) {
  const std::size_t end = from + (bytes - from) / 16 * 16;
  std::size_t y = 0;
  // Four rows to one pass over the lanes: four streams of reads, one store per 16 bytes of each row.
  for (; y + 4 <= rows; y += 4) {
    const std::uint8_t* r0 = base + y * stride;
    const std::uint8_t* r1 = r0 + stride;
    const std::uint8_t* r2 = r1 + stride;
    const std::uint8_t* r3 = r2 + stride;
    for (std::size_t i = from; i < end; i += 16)
      add_to(lanes + i, _mm256_add_epi16(_mm256_add_epi16(widened(r0 + i), widened(r1 + i)),
                                         _mm256_add_epi16(widened(r2 + i), widened(r3 + i))));
  }
  for (; y < rows; ++y) {
    const std::uint8_t* r0 = base + y * stride;
    for (std::size_t i = from; i < end; i += 16) add_to(lanes + i, widened(r0 + i));
  }
  return end;
}
#endif

bool has(detail::GridKernel kernel) {
  switch (kernel) {
    case detail::GridKernel::portable:
      return true;
    case detail::GridKernel::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case detail::GridKernel::avx2:
#if defined(TESSARIL_THUMB_AVX2)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

detail::GridKernel fastest_kernel() {
  static const detail::GridKernel best = has(detail::GridKernel::avx2)   ? detail::GridKernel::avx2
                                         : has(detail::GridKernel::sse2) ? detail::GridKernel::sse2
                                                                         : detail::GridKernel::portable;
  return best;
}

void add_rows(const std::uint8_t* base, std::size_t stride, std::size_t rows, std::size_t bytes, std::uint16_t* lanes,
              detail::GridKernel kernel) {
  std::size_t i = 0;
#if defined(TESSARIL_THUMB_AVX2)
  if (kernel == detail::GridKernel::avx2) i = rows_avx2(base, stride, rows, i, bytes, lanes);
#endif
#if defined(__SSE2__)
  if (kernel == detail::GridKernel::sse2) i = rows_sse2(base, stride, rows, i, bytes, lanes);
#endif
  rows_portable(base, stride, rows, i, bytes, lanes);
}

// The grid of a picture of w × h pixels, built one cell row at a time as its
// rows come in.
class GridBuilder {
 public:
  GridBuilder(std::uint64_t w, std::uint64_t h, detail::GridKernel kernel)
      : w_(w), h_(h), kernel_(kernel), lanes_(static_cast<std::size_t>(w) * 4) {
    for (std::uint64_t c = 0; c < thumb_columns; ++c) {
      x0_[c] = c * w / thumb_columns;
      x1_[c] = std::min(std::max((c + 1) * w / thumb_columns, x0_[c] + 1), w);
    }
    out_.reserve(thumb_cells);
  }

  static std::uint64_t first_row(std::uint64_t r, std::uint64_t h) { return r * h / thumb_rows; }
  static std::uint64_t end_row(std::uint64_t r, std::uint64_t h) {
    return std::min(std::max((r + 1) * h / thumb_rows, first_row(r, h) + 1), h);
  }

  // Adds every cell row not added yet whose rows are all among the picture's first `rows`.
  void rows_in(const std::uint8_t* pixels, std::uint64_t rows) {
    for (; next_ < thumb_rows && end_row(next_, h_) <= rows; ++next_) add_cell_row(pixels, next_);
  }

  // The grid once every row is in; empty when some never came.
  std::vector<std::uint8_t> take() {
    if (next_ < thumb_rows) return {};
    return std::move(out_);
  }

 private:
  std::uint64_t w_, h_;
  detail::GridKernel kernel_;
  std::uint64_t x0_[thumb_columns], x1_[thumb_columns];
  std::vector<std::uint16_t> lanes_;
  std::vector<std::uint32_t> wide_;  // only for cells of more than 257 rows
  std::vector<std::uint8_t> out_;
  std::uint64_t next_ = 0;

  template <typename Sum>
  void weigh(const Sum* columns, std::uint64_t rows) {
    for (std::uint64_t c = 0; c < thumb_columns; ++c) {
      std::uint64_t blue = 0, green = 0, red = 0;
      for (std::uint64_t x = x0_[c]; x < x1_[c]; ++x) {
        blue += columns[x * 4];
        green += columns[x * 4 + 1];
        red += columns[x * 4 + 2];
      }
      const std::uint64_t count = rows * (x1_[c] - x0_[c]);
      out_.push_back(static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue) / (1000 * count)));
    }
  }

  void add_cell_row(const std::uint8_t* pixels, std::uint64_t r) {
    const std::uint64_t y0 = first_row(r, h_), y1 = end_row(r, h_);
    const std::size_t stride = static_cast<std::size_t>(w_) * 4;
    const std::uint8_t* first = pixels + y0 * stride;
    const std::uint64_t rows = y1 - y0;
    if (rows <= most_rows_in_lanes) {
      std::fill(lanes_.begin(), lanes_.end(), std::uint16_t{0});
      add_rows(first, stride, rows, stride, lanes_.data(), kernel_);
      weigh(lanes_.data(), rows);
      return;
    }
    wide_.assign(stride, 0u);
    for (std::uint64_t piece = 0; piece < rows; piece += most_rows_in_lanes) {
      std::fill(lanes_.begin(), lanes_.end(), std::uint16_t{0});
      add_rows(first + piece * stride, stride, std::min<std::uint64_t>(most_rows_in_lanes, rows - piece), stride,
               lanes_.data(), kernel_);
      for (std::size_t i = 0; i < stride; ++i) wide_[i] += lanes_[i];
    }
    weigh(wide_.data(), rows);
  }
};

// The sampler's grab comes in bands of whole cell rows, so that the grid of
// one band is summed while the X server copies the next. Each band is about
// half the one before: what is left to sum once the last band is in stays
// small, and each band takes about as long to sum as the rest take to copy.
constexpr std::uint64_t band_cell_ends[] = {9, 14, 17, thumb_rows};

}  // namespace

namespace detail {

bool grid_kernel_runs_here(GridKernel kernel) { return has(kernel); }

std::vector<std::uint8_t> thumbnail_by(const platform::ScreenPicture& picture, GridKernel kernel) {
  const std::uint64_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || picture.pixels.size() < w * h * 4) return {};
  GridBuilder grid(w, h, kernel);
  grid.rows_in(picture.pixels.data(), h);
  return grid.take();
}

}  // namespace detail

std::vector<std::uint8_t> thumbnail(const platform::ScreenPicture& picture) {
  return detail::thumbnail_by(picture, fastest_kernel());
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

std::optional<SlideSample> sample_region(platform::ScreenGrabber& grabber, const PhysicalRect& region,
                                         OwnContents own) {
  if (region.width <= 0 || region.height <= 0) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(region.width), h = static_cast<std::uint32_t>(region.height);
  std::uint32_t band_ends[std::size(band_cell_ends)];
  for (std::size_t b = 0; b < std::size(band_cell_ends); ++b)
    band_ends[b] = static_cast<std::uint32_t>(GridBuilder::end_row(band_cell_ends[b] - 1, h));
  GridBuilder grid(w, h, fastest_kernel());
  const auto arrived = [&](const std::uint8_t* pixels, std::uint32_t, std::uint32_t to_row) {
    grid.rows_in(pixels, to_row);
  };
  auto picture = own.hold ? grabber.grab_window_bands(*own.hold, own.window, region.x, region.y, w, h, band_ends, arrived)
                          : grabber.grab_bands(region.x, region.y, w, h, band_ends, arrived);
  if (!picture) return std::nullopt;
  SlideSample sample;
  sample.thumbnail = grid.take();
  sample.picture = std::move(*picture);
  return sample;
}

std::optional<SlideSample> find_meeting_window(detect::CallApp app, const std::optional<std::string>& meet_code,
                                               const SamplerNeeds& needs) {
  const auto window = needs.windows.foreground();
  if (!window || window->minimised || window->title.empty() || window->program.empty()) return std::nullopt;
  if (!is_meeting_window(app, meet_code, window->title, window->program)) return std::nullopt;
  const auto region = meeting_region(app, window->frame, needs.monitors);
  if (!region) return std::nullopt;
  auto sample = sample_region(needs.grabber, *region, OwnContents{needs.hold, window->id});
  if (!sample) return std::nullopt;
  // The window in front may have changed while it was copied: the copy must be of the window checked.
  if (needs.windows.foreground_id() != window->id) return std::nullopt;
  return sample;
}

}  // namespace tessaril::slides
