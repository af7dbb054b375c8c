#include "companion/slides/meeting_window.h"

#include "companion/capture/capture_window.h"
#include "detect/classify.h"
#include "runtime/text.h"

#include <algorithm>
#include <cmath>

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

// The grid is summed one row of cells at a time: each byte position of the
// cell row's rows is summed down its column, and the column sums are added
// across each cell and weighed once. Every pixel is read once with a vector
// add or two, and the weights applied to whole sums give exactly the sum of
// the weighted pixels. Down the rows, a cache line of columns at a time, the
// sums are kept in 16-bit lanes in registers for at most 257 rows (255 × 257
// is the most a lane holds) and then widened into 32-bit sums.
constexpr std::size_t most_rows_in_lanes = 257;

// Each kernel adds the column sums of `rows` (at most 257) rows `stride`
// apart, from byte `from` on, to `out`, and answers the first byte it left.
std::size_t sums_portable(const std::uint8_t* base, std::size_t stride, std::size_t rows, std::size_t from,
                          std::size_t bytes, std::uint32_t* out) {
  for (std::size_t i = from; i < bytes; ++i) {
    std::uint32_t sum = 0;
    const std::uint8_t* p = base + i;
    for (std::size_t y = 0; y < rows; ++y, p += stride) sum += *p;
    out[i] += sum;
  }
  return bytes;
}

#if defined(__SSE2__)
std::size_t sums_sse2(const std::uint8_t* base, std::size_t stride, std::size_t rows, std::size_t from,
                      std::size_t bytes, std::uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const auto widen_into = [&](std::size_t at, __m128i lanes) {
    auto* o = reinterpret_cast<__m128i*>(out + at);
    _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), _mm_unpacklo_epi16(lanes, zero)));
    _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), _mm_unpackhi_epi16(lanes, zero)));
  };
  const auto add = [&](__m128i& lo, __m128i& hi, __m128i v) {
    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
  };
  std::size_t i = from;
  for (; i + 64 <= bytes; i += 64) {
    // Eight named lanes, not an array: they stay in registers.
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero, a4 = zero, a5 = zero, a6 = zero, a7 = zero;
    const std::uint8_t* p = base + i;
    for (std::size_t y = 0; y < rows; ++y, p += stride) {
      // The rows are walked down, not along: ask ahead for the line this row needs two steps on.
      _mm_prefetch(reinterpret_cast<const char*>(p + 128), _MM_HINT_T0);
      add(a0, a1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      add(a2, a3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
      add(a4, a5, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
      add(a6, a7, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    }
    widen_into(i, a0);
    widen_into(i + 8, a1);
    widen_into(i + 16, a2);
    widen_into(i + 24, a3);
    widen_into(i + 32, a4);
    widen_into(i + 40, a5);
    widen_into(i + 48, a6);
    widen_into(i + 56, a7);
  }
  for (; i + 16 <= bytes; i += 16) {
    __m128i lo = zero, hi = zero;
    const std::uint8_t* p = base + i;
    for (std::size_t y = 0; y < rows; ++y, p += stride) add(lo, hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    widen_into(i, lo);
    widen_into(i + 8, hi);
  }
  return i;
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define TESSARIL_THUMB_AVX2 1
// With AVX2 a byte widens to 16 bits on its load: half the work of SSE2's unpacks.
__attribute__((target("avx2"))) inline __m256i widened(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline void widen_into(std::uint32_t* out, __m256i lanes) {
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(lanes))));
  _mm256_storeu_si256(o + 1,
                      _mm256_add_epi32(_mm256_loadu_si256(o + 1), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(lanes, 1))));
}

__attribute__((target("avx2"))) std::size_t sums_avx2(const std::uint8_t* base, std::size_t stride, std::size_t rows,
                                                       std::size_t from, std::size_t bytes, std::uint32_t* out) {
  std::size_t i = from;
  for (; i + 64 <= bytes; i += 64) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    const std::uint8_t* p = base + i;
    for (std::size_t y = 0; y < rows; ++y, p += stride) {
      _mm_prefetch(reinterpret_cast<const char*>(p + 128), _MM_HINT_T0);
      a0 = _mm256_add_epi16(a0, widened(p));
      a1 = _mm256_add_epi16(a1, widened(p + 16));
      a2 = _mm256_add_epi16(a2, widened(p + 32));
      a3 = _mm256_add_epi16(a3, widened(p + 48));
    }
    widen_into(out + i, a0);
    widen_into(out + i + 16, a1);
    widen_into(out + i + 32, a2);
    widen_into(out + i + 48, a3);
  }
  return i;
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

void add_column_sums(const std::uint8_t* first, std::size_t stride, std::size_t rows, std::size_t bytes,
                     std::uint32_t* out, detail::GridKernel kernel) {
  for (std::size_t piece = 0; piece < rows; piece += most_rows_in_lanes) {
    const std::size_t n = std::min(most_rows_in_lanes, rows - piece);
    const std::uint8_t* base = first + piece * stride;
    std::size_t i = 0;
#if defined(TESSARIL_THUMB_AVX2)
    if (kernel == detail::GridKernel::avx2) i = sums_avx2(base, stride, n, i, bytes, out);
#endif
#if defined(__SSE2__)
    if (kernel != detail::GridKernel::portable) i = sums_sse2(base, stride, n, i, bytes, out);
#endif
    sums_portable(base, stride, n, i, bytes, out);
  }
}

}  // namespace

namespace detail {

bool grid_kernel_runs_here(GridKernel kernel) { return has(kernel); }

std::vector<std::uint8_t> thumbnail_by(const platform::ScreenPicture& picture, GridKernel kernel) {
  const std::uint64_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || picture.pixels.size() < w * h * 4) return {};
  std::uint64_t x0[thumb_columns], x1[thumb_columns];
  for (std::uint64_t c = 0; c < thumb_columns; ++c) {
    x0[c] = c * w / thumb_columns;
    x1[c] = std::min(std::max((c + 1) * w / thumb_columns, x0[c] + 1), w);
  }
  std::vector<std::uint8_t> out;
  out.reserve(thumb_cells);
  const std::uint8_t* px = picture.pixels.data();
  std::vector<std::uint32_t> columns;
  for (std::uint64_t r = 0; r < thumb_rows; ++r) {
    const std::uint64_t y0 = r * h / thumb_rows;
    const std::uint64_t y1 = std::min(std::max((r + 1) * h / thumb_rows, y0 + 1), h);
    columns.assign(static_cast<std::size_t>(w) * 4, 0u);
    add_column_sums(px + y0 * w * 4, w * 4, y1 - y0, w * 4, columns.data(), kernel);
    for (std::uint64_t c = 0; c < thumb_columns; ++c) {
      std::uint64_t blue = 0, green = 0, red = 0;
      for (std::uint64_t x = x0[c]; x < x1[c]; ++x) {
        blue += columns[x * 4];
        green += columns[x * 4 + 1];
        red += columns[x * 4 + 2];
      }
      const std::uint64_t count = (y1 - y0) * (x1[c] - x0[c]);
      out.push_back(static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue) / (1000 * count)));
    }
  }
  return out;
}

}  // namespace detail

std::vector<std::uint8_t> thumbnail(const platform::ScreenPicture& picture) {
  static const detail::GridKernel best = has(detail::GridKernel::avx2)   ? detail::GridKernel::avx2
                                         : has(detail::GridKernel::sse2) ? detail::GridKernel::sse2
                                                                         : detail::GridKernel::portable;
  return detail::thumbnail_by(picture, best);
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

std::optional<SlideSample> sample_region(platform::ScreenGrabber& grabber, const PhysicalRect& region) {
  auto picture = grabber.grab(region.x, region.y, static_cast<std::uint32_t>(region.width),
                              static_cast<std::uint32_t>(region.height), false);
  if (!picture) return std::nullopt;
  SlideSample sample;
  sample.thumbnail = thumbnail(*picture);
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
  auto sample = sample_region(needs.grabber, *region);
  if (!sample) return std::nullopt;
  // The window in front may have changed while it was copied: the copy must be of the window checked.
  if (needs.windows.foreground_id() != window->id) return std::nullopt;
  return sample;
}

}  // namespace tessaril::slides
