#pragma once
// The pixel work of screen moments: fitting a size into a square limit, the
// area-average shrink to RGB, the part of a picture the user keeps (`Sel`),
// and the moment's PNG, shrunk by quarters until it is small enough for the
// service. Keeps no state; any thread (the blocking pool: it blocks for the
// encoding).
#include "platform/screen_grab.h"
#include "runtime/json_fwd.h"
#include "runtime/result.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessaril::capture {

using platform::ScreenPicture;

// The part to keep, as fractions of the picture's width and height.
struct Sel {
  double left = 0, top = 0, width = 1, height = 1;
};

inline constexpr std::uint64_t moment_png_limit = 2'621'440;  // bytes the service takes
inline constexpr std::uint32_t moment_first_side = 1'920;
inline constexpr std::uint32_t moment_last_side = 320;
inline constexpr std::uint32_t preview_side = 1'400;

inline constexpr const char* nothing_captured_text = "Nothing was captured. Capture the screen again.";
inline constexpr const char* too_large_text = "This picture is too large to save. Choose a smaller part.";

// (w, h) unchanged when both fit in `limit` (never enlarged); else the longer
// side becomes `limit` and the other keeps the shape, rounded, at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

struct Crop {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The crop of `picture` shrunk to dw × dh by an area average, as RGB rows.
// Sizes of 0 count as 1; the crop must lie inside the picture.
std::vector<std::uint8_t> downscale_rgb(const ScreenPicture& picture, Crop crop, std::uint32_t dw, std::uint32_t dh);

// The pixels `sel` keeps of a picture of width × height: clamped to the
// picture; under 8 pixels either way (or not finite) the whole picture.
Crop crop_of(Sel sel, std::uint32_t width, std::uint32_t height);

struct MomentPng {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The part `sel` keeps, as a PNG of at most `byte_limit` bytes: at most
// 1,920 px on its longer side, then three quarters of the last size tried,
// down to 320 px. Fails with a text for the user, or the encoder's.
runtime::Result<MomentPng> encode_moment(const ScreenPicture& picture, Sel sel,
                                         std::uint64_t byte_limit = moment_png_limit);

// The preview of the whole picture: at most 1,400 px on its longer side,
// written fast, as "data:image/png;base64,…".
runtime::Result<std::string> preview_data_url(const ScreenPicture& picture);

// Reads a selection: an object with the four number keys (others ignored;
// a key missing or given twice, or not a number, is an error), or an array
// of exactly four numbers. The error says what is wrong.
runtime::Result<Sel> read_sel(const json::Json& value);

}  // namespace tessaril::capture
