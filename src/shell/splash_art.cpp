#include "shell/splash_art.h"

#include <algorithm>
#include <cmath>

namespace tessaril::shell::splash {

namespace {

// Halves away from zero, as std::round does.
int round_int(double v) { return static_cast<int>(std::round(v)); }

// The share of each source pixel in each output pixel along one axis: the
// overlap of [i, i + 1) with the footprint, normalised to sum 1.
std::vector<std::vector<std::pair<int, double>>> weights(int source, int target) {
  std::vector<std::vector<std::pair<int, double>>> out(static_cast<std::size_t>(target));
  const double step = static_cast<double>(source) / target;
  for (int o = 0; o < target; ++o) {
    const double from = o * step, to = (o + 1) * step;
    auto& w = out[static_cast<std::size_t>(o)];
    double total = 0;
    for (int i = std::max(0, static_cast<int>(std::floor(from))); i < std::min(source, static_cast<int>(std::ceil(to))); ++i) {
      const double overlap = std::min<double>(i + 1, to) - std::max<double>(i, from);
      if (overlap <= 0) continue;
      w.emplace_back(i, overlap);
      total += overlap;
    }
    if (total <= 0) {
      // An empty footprint takes the nearest source pixel.
      w.assign(1, {std::clamp(static_cast<int>(from), 0, source - 1), 1.0});
      continue;
    }
    for (auto& [i, share] : w) share /= total;
  }
  return out;
}

void blend_pixel(std::vector<std::uint8_t>& bgrx, std::size_t at, std::uint8_t a) {
  bgrx[at + 0] = blend(bgrx[at + 0], mark_colour.blue, a);
  bgrx[at + 1] = blend(bgrx[at + 1], mark_colour.green, a);
  bgrx[at + 2] = blend(bgrx[at + 2], mark_colour.red, a);
}

Mask channel(const platform::Picture& p, int c) {
  Mask m{static_cast<int>(p.width), static_cast<int>(p.height), {}};
  m.values.resize(static_cast<std::size_t>(p.width) * p.height);
  for (std::size_t i = 0; i < m.values.size(); ++i) m.values[i] = p.rgba[i * 4 + static_cast<std::size_t>(c)];
  return m;
}

// The rectangle of `m` that holds its coverage, placed `pad` to the right.
Stroke trimmed(const Mask& m, int pad) {
  int left = m.width, right = -1, top = m.height, bottom = -1;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.at(x, y) != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  Stroke s;
  if (right < 0) return s;
  s.mask.width = right - left + 1;
  s.mask.height = bottom - top + 1;
  s.mask.values.reserve(static_cast<std::size_t>(s.mask.width) * s.mask.height);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) s.mask.values.push_back(m.at(x, y));
  s.x = left + pad;
  s.y = top;
  return s;
}

// Draws `stroke` moved by `offset` pixels (its whole part moves it, its
// fraction blends each column with its left neighbour) at `opacity`.
void draw_stroke(const Art& art, std::vector<std::uint8_t>& out, const Stroke& stroke, double offset, double opacity) {
  const auto& m = stroke.mask;
  if (m.width == 0 || m.height == 0) return;
  const double whole = std::floor(offset);
  const double f = offset - whole;
  const int shift = static_cast<int>(whole);
  for (int y = 0; y < m.height; ++y) {
    const int py = stroke.y + y;
    if (py < 0 || py >= art.height) continue;
    // One extra column on the right takes the last column's share.
    for (int j = 0; j <= m.width; ++j) {
      const int px = stroke.x + shift + j;
      if (px < 0 || px >= art.width) continue;
      const double left = j > 0 ? m.at(j - 1, y) : 0;
      const double own = j < m.width ? m.at(j, y) : 0;
      const int coverage = std::min(255, static_cast<int>((left * f + own * (1 - f)) * opacity + 0.5));
      if (coverage <= 0) continue;
      blend_pixel(out, (static_cast<std::size_t>(py) * art.width + px) * 4, static_cast<std::uint8_t>(coverage));
    }
  }
}

}  // namespace

Metrics metrics_for_dpi(unsigned dpi) {
  Metrics m;
  m.dpi = dpi;
  double s = (dpi == 0 ? 96.0 : dpi) / 96.0;
  if (!std::isfinite(s) || s <= 0) s = 1;
  s = std::clamp(s, 0.25, 16.0);
  m.scale = s;
  m.width = std::max(1, round_int(92 * s));
  m.height = std::max(1, round_int(m.width * 265.0 / 368.0));
  m.pad = static_cast<int>(std::ceil(12 * s)) + 1;
  m.g24 = round_int(24 * s);
  m.g6 = round_int(6 * s);
  m.g20 = round_int(20 * s);
  m.title_px = std::max(1, round_int(15 * s));
  m.subtitle_px = std::max(1, round_int(12.5 * s));
  return m;
}

Boxes layout(const Metrics& m, int width, int height) {
  const int W = std::max(width, 0), H = std::max(height, 0);
  Boxes b;
  b.picture = {(W - m.width) / 2 - m.pad, std::max(0, (H - (m.height + 2 * m.g24)) / 2), m.pad + m.width, m.height};
  b.title = {0, b.picture.y + m.height + m.g24, W, m.g24};
  b.subtitle = {0, b.title.y + m.g24 + m.g6, W, m.g20};
  return b;
}

Mask scale_mask(const Mask& source, int width, int height) {
  Mask out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0))};
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return out;
  const auto wx = weights(source.width, width);
  const auto wy = weights(source.height, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (const auto& [sy, vy] : wy[static_cast<std::size_t>(y)])
        for (const auto& [sx, vx] : wx[static_cast<std::size_t>(x)]) sum += source.at(sx, sy) * vx * vy;
      // The shares are exact only up to the last bits: an exact half still rounds up.
      out.values[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(std::clamp(static_cast<int>(sum + 0.5 + 1e-9), 0, 255));
    }
  }
  return out;
}

std::uint8_t blend(std::uint8_t byte, std::uint8_t colour, std::uint8_t a) {
  return static_cast<std::uint8_t>((byte * (255 - a) + colour * a + 127) / 255);
}

Art prepare(const std::optional<platform::Picture>& decoded, unsigned dpi) {
  Art art;
  art.metrics = metrics_for_dpi(dpi);
  const auto& m = art.metrics;
  if (!decoded || decoded->width == 0 || decoded->height == 0 ||
      decoded->rgba.size() < static_cast<std::size_t>(decoded->width) * decoded->height * 4)
    return art;
  art.has_picture = true;
  art.width = m.pad + m.width;
  art.height = m.height;
  art.base.assign(static_cast<std::size_t>(art.width) * art.height * 4, 255);
  const auto mark = scale_mask(channel(*decoded, 0), m.width, m.height);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (const auto a = mark.at(x, y); a != 0)
        blend_pixel(art.base, (static_cast<std::size_t>(y) * art.width + m.pad + x) * 4, a);
  for (int k = 0; k < 3; ++k)
    art.strokes[static_cast<std::size_t>(k)] = trimmed(scale_mask(channel(*decoded, k + 1), m.width, m.height), m.pad);
  return art;
}

StrokeLook stroke_look(int k, std::int64_t phase_ms, double scale) {
  const double t0 = k * 180.0;
  const double phase = static_cast<double>(phase_ms);
  StrokeLook look;
  if (phase < t0) return look;
  look.drawn = true;
  if (phase < t0 + 420) {
    const double u = 1 - (phase - t0) / 420;
    const double u3 = u * u * u;
    look.opacity = 1 - u3;
    look.offset = -12 * u3 * scale;
  } else if (phase < 1300) {
    look.opacity = 1;
  } else if (phase < 1650) {
    const double v = 1 - (phase - 1300) / 350;
    look.opacity = v * v;
  }
  return look;
}

std::vector<std::uint8_t> frame(const Art& art, std::int64_t elapsed_ms) {
  auto out = art.base;
  if (!art.has_picture) return out;
  const auto phase = ((elapsed_ms % cycle_ms) + cycle_ms) % cycle_ms;
  for (int k = 0; k < 3; ++k) {
    const auto look = stroke_look(k, phase, art.metrics.scale);
    if (look.drawn && look.opacity > 0)
      draw_stroke(art, out, art.strokes[static_cast<std::size_t>(k)], look.offset, look.opacity);
  }
  return out;
}

bool slow_text_due(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= slow_text_after;
}

bool outlived(std::chrono::nanoseconds elapsed) { return elapsed > longest_life; }

}  // namespace tessaril::shell::splash
