#pragma once
// What the native loading window draws, as plain computations: its sizes at a
// screen density, where its picture and texts go, the picture prepared from
// the stored PNG (a still mark and three strokes, each a coverage mask drawn
// in the mark colour), and the frame at a moment of the strokes' 2 s cycle.
#include "platform/picture.h"
#include "platform/shell.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaril::shell::splash {

inline constexpr platform::Rgba mark_colour{74, 194, 11, 255};
inline constexpr platform::Rgba white{255, 255, 255, 255};
inline constexpr platform::Rgba title_colour{17, 21, 18, 255};
inline constexpr platform::Rgba subtitle_colour{92, 101, 93, 255};
inline constexpr const char* title_text = "Opening Tessaril";
inline constexpr const char* subtitle_text = "Taking longer than usual";

inline constexpr int source_width = 368;   // the stored picture
inline constexpr int source_height = 265;
inline constexpr std::int64_t cycle_ms = 2000;
inline constexpr std::chrono::seconds slow_text_after{8};
inline constexpr std::chrono::seconds longest_life{22};

// Sizes for one screen density; s = dpi / 96 (96 when dpi is 0), kept within
// 0.25 to 16.
struct Metrics {
  unsigned dpi = 96;
  double scale = 1;
  int width = 1, height = 1;  // the mark picture: round(92 s) × round(w × 265 / 368)
  int pad = 13;               // room on its left for the strokes' sweep: ceil(12 s) + 1
  int g24 = 24, g6 = 6, g20 = 20;
  int title_px = 15, subtitle_px = 13;  // character heights: round(15 s), round(12.5 s)
};
Metrics metrics_for_dpi(unsigned dpi);

struct Boxes {
  platform::PhysicalRect picture, title, subtitle;
};
// Inside a client area of `width` × `height` (a negative one counts as 0).
Boxes layout(const Metrics& m, int width, int height);

// One byte of coverage a pixel, rows from the top.
struct Mask {
  int width = 0, height = 0;
  std::vector<std::uint8_t> values;
  std::uint8_t at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
  bool operator==(const Mask&) const = default;
};
// Scaled by area averaging: each output pixel is the overlap-weighted sum of
// the source pixels its footprint covers, rounded and kept within 0 to 255.
Mask scale_mask(const Mask& source, int width, int height);

// `byte` moved toward `colour` with coverage `a`: (byte × (255 − a) + colour × a + 127) / 255.
std::uint8_t blend(std::uint8_t byte, std::uint8_t colour, std::uint8_t a);

struct Stroke {
  Mask mask;     // the rectangle that holds its coverage (empty when none)
  int x = 0, y = 0;  // its place in the prepared picture
};

// The picture prepared for one density: the mark on white, 4 bytes a pixel in
// the order blue, green, red and 255, (pad + w) × h; and the three strokes.
struct Art {
  Metrics metrics;
  bool has_picture = false;  // false: the stored picture could not be read (texts only)
  int width = 0, height = 0;
  std::vector<std::uint8_t> base;
  std::array<Stroke, 3> strokes;
};
// From the decoded RGBA picture (red the mark; green, blue, alpha the strokes).
Art prepare(const std::optional<platform::Picture>& decoded, unsigned dpi);

// Stroke `k` (0 green, 1 blue, 2 alpha) at `phase_ms` into the cycle: it
// appears at k × 180 ms, eases in from 12 s pixels to the left over 420 ms,
// holds to 1,300 ms and fades out by 1,650 ms.
struct StrokeLook {
  bool drawn = false;
  double offset = 0;   // pixels, 0 or negative
  double opacity = 0;  // 0 to 1
};
StrokeLook stroke_look(int k, std::int64_t phase_ms, double scale);

// The prepared picture with the strokes as they stand `elapsed_ms` after the
// window was made.
std::vector<std::uint8_t> frame(const Art& art, std::int64_t elapsed_ms);

// "Taking longer than usual" shows once 8 whole seconds have passed.
bool slow_text_due(std::chrono::nanoseconds elapsed);
// The window goes away by itself once more than 22 s have passed.
bool outlived(std::chrono::nanoseconds elapsed);

}  // namespace tessaril::shell::splash
