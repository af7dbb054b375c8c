#include "companion/capture/moment_picture.h"

#include "platform/png_writer.h"
#include "runtime/json.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tessaril::capture {
namespace {

// Half away from zero, clamped to the unsigned 32-bit range.
std::uint32_t round_u32(double value) {
  if (!(value > 0)) return 0;
  const double r = std::round(value);
  if (r >= 4'294'967'295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::uint64_t picture_bytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 4;  // at most 2^66 / 4: fits in 64 bits
}

bool whole(const ScreenPicture& p) {
  return p.width > 0 && p.height > 0 && p.pixels.size() >= picture_bytes(p.width, p.height);
}

// Source spans [from, to) of each target column (or row), in integers.
std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(std::uint32_t origin, std::uint32_t length,
                                                           std::uint32_t target, std::uint32_t limit) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out(target);
  for (std::uint64_t i = 0; i < target; ++i) {
    std::uint64_t a = origin + i * length / target;
    std::uint64_t b = origin + ((i + 1) * length + target - 1) / target;
    b = std::min<std::uint64_t>(std::max(b, a + 1), limit);
    if (a >= b) a = b - 1;  // only for a crop that reaches past the picture; limit is at least 1
    out[i] = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
  }
  return out;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t w, std::uint32_t h, std::uint32_t limit) {
  if (limit >= w && limit >= h) return {w, h};
  const auto side = [](double v) { return std::max<std::uint32_t>(round_u32(v), 1); };
  if (w < h) return {side(static_cast<double>(w) * limit / h), limit};
  return {limit, side(static_cast<double>(h) * limit / w)};
}

std::vector<std::uint8_t> downscale_rgb(const ScreenPicture& picture, Crop crop, std::uint32_t dw, std::uint32_t dh) {
  dw = std::max<std::uint32_t>(dw, 1);
  dh = std::max<std::uint32_t>(dh, 1);
  crop.width = std::max<std::uint32_t>(crop.width, 1);
  crop.height = std::max<std::uint32_t>(crop.height, 1);
  std::vector<std::uint8_t> out(std::size_t{dw} * dh * 3);
  const std::size_t stride = std::size_t{picture.width} * 4;
  const std::uint8_t* src = picture.pixels.data();
  std::uint8_t* dst = out.data();
  if (dw == crop.width && dh == crop.height) {
    // One source pixel a target pixel: a plain reordering.
    for (std::uint32_t v = 0; v < dh; ++v) {
      const std::uint8_t* s = src + (std::size_t{crop.y} + v) * stride + std::size_t{crop.x} * 4;
      for (std::uint32_t i = 0; i < dw; ++i, s += 4, dst += 3) {
        dst[0] = s[2];
        dst[1] = s[1];
        dst[2] = s[0];
      }
    }
    return out;
  }
  const auto columns = spans(crop.x, crop.width, dw, picture.width);
  const auto rows = spans(crop.y, crop.height, dh, picture.height);
  std::vector<std::uint64_t> sums(std::size_t{dw} * 3);
  for (std::uint32_t v = 0; v < dh; ++v) {
    std::fill(sums.begin(), sums.end(), 0);
    const auto [c, d] = rows[v];
    for (std::uint32_t y = c; y < d; ++y) {
      const std::uint8_t* line = src + std::size_t{y} * stride;
      for (std::uint32_t i = 0; i < dw; ++i) {
        std::uint64_t r = 0, g = 0, b = 0;
        for (std::uint32_t x = columns[i].first; x < columns[i].second; ++x) {
          const std::uint8_t* s = line + std::size_t{x} * 4;
          b += s[0];
          g += s[1];
          r += s[2];
        }
        sums[i * 3] += r;
        sums[i * 3 + 1] += g;
        sums[i * 3 + 2] += b;
      }
    }
    for (std::uint32_t i = 0; i < dw; ++i) {
      const std::uint64_t n = std::uint64_t{columns[i].second - columns[i].first} * (d - c);
      for (int k = 0; k < 3; ++k) *dst++ = static_cast<std::uint8_t>((sums[i * 3 + k] + n / 2) / n);
    }
  }
  return out;
}

Crop crop_of(Sel sel, std::uint32_t width, std::uint32_t height) {
  const Crop everything{0, 0, width, height};
  if (!std::isfinite(sel.left) || !std::isfinite(sel.top) || !std::isfinite(sel.width) || !std::isfinite(sel.height))
    return everything;
  const auto edge = [](double fraction, std::uint32_t size) {
    return std::min(round_u32(std::clamp(fraction, 0.0, 1.0) * size), size);
  };
  const std::uint32_t x0 = edge(sel.left, width), x1 = edge(sel.left + sel.width, width);
  const std::uint32_t y0 = edge(sel.top, height), y1 = edge(sel.top + sel.height, height);
  const std::uint32_t cw = x1 > x0 ? x1 - x0 : 0, ch = y1 > y0 ? y1 - y0 : 0;
  if (cw < 8 || ch < 8) return everything;
  return {x0, y0, cw, ch};
}

runtime::Result<MomentPng> encode_moment(const ScreenPicture& picture, Sel sel, std::uint64_t byte_limit) {
  if (!whole(picture)) return tl::unexpected(std::string(nothing_captured_text));
  const Crop crop = crop_of(sel, picture.width, picture.height);
  std::uint32_t limit = moment_first_side;
  for (;;) {
    const auto [tw, th] = fit_inside(crop.width, crop.height, limit);
    auto png = platform::write_png_rgb(downscale_rgb(picture, crop, tw, th), tw, th, platform::PngSpeed::strong);
    if (!png) return tl::unexpected(png.error());
    if (png->size() <= byte_limit) return MomentPng{std::move(*png), tw, th};
    const std::uint32_t longer = std::max(tw, th);
    if (longer <= moment_last_side) return tl::unexpected(std::string(too_large_text));
    limit = std::max(round_u32(0.75 * longer), moment_last_side);
  }
}

runtime::Result<std::string> preview_data_url(const ScreenPicture& picture) {
  if (!whole(picture)) return tl::unexpected(std::string(nothing_captured_text));
  const auto [pw, ph] = fit_inside(picture.width, picture.height, preview_side);
  auto png = platform::write_png_rgb(downscale_rgb(picture, {0, 0, picture.width, picture.height}, pw, ph), pw, ph,
                                     platform::PngSpeed::fast);
  if (!png) return tl::unexpected(png.error());
  std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size()), g_free);
  return "data:image/png;base64," + std::string(text.get());
}

runtime::Result<Sel> read_sel(const json::Json& value) {
  double n[4];
  static constexpr const char* keys[] = {"left", "top", "width", "height"};
  if (value.is_array()) {
    if (value.size() != 4) return tl::unexpected(std::string("expected four numbers"));
    for (std::size_t i = 0; i < 4; ++i) {
      if (!value[i].is_number()) return tl::unexpected(std::string("expected four numbers"));
      n[i] = value[i].get<double>();
    }
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end()) return tl::unexpected("missing field `" + std::string(keys[i]) + "`");
      if (!it->is_number()) return tl::unexpected("`" + std::string(keys[i]) + "` is not a number");
      n[i] = it->get<double>();
    }
  } else {
    return tl::unexpected(std::string("expected an object with left, top, width and height"));
  }
  return Sel{n[0], n[1], n[2], n[3]};
}

}  // namespace tessaril::capture
