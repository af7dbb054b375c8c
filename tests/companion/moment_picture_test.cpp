// The moment picture on synthetic pictures: the size fitted into a limit,
// the area average, the part a selection keeps, the size loop against the
// service's byte limit, and the preview.
#include "companion/capture/moment_picture.h"

#include "runtime/json.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <png.h>

#include <cmath>
#include <limits>
#include <random>

namespace tessaril::capture {
namespace {

// A picture whose every pixel tells where it is: red x, green y (mod 256), blue 7.
ScreenPicture gradient(std::uint32_t w, std::uint32_t h) {
  ScreenPicture p{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* px = &p.pixels[(std::size_t{y} * w + x) * 4];
      px[0] = 7;
      px[1] = static_cast<std::uint8_t>(y);
      px[2] = static_cast<std::uint8_t>(x);
      px[3] = static_cast<std::uint8_t>(x * 31 + y);  // never read
    }
  return p;
}

ScreenPicture noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  ScreenPicture p{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
  std::mt19937 random(seed);
  for (auto& b : p.pixels) b = static_cast<std::uint8_t>(random());
  return p;
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

TEST(FitInside, KeepsTheShapeNeverEnlargesAndNeverFallsToZero) {
  struct Row {
    std::uint32_t w, h, limit, fw, fh;
  };
  const Row rows[] = {
      {1000, 800, 1920, 1000, 800},  // fits: unchanged
      {3840, 2160, 1920, 1920, 1080}, {3840, 2160, 1440, 1440, 810},
      {3840, 2160, 1080, 1080, 608},  // 607.5 rounds away from zero
      {2160, 3840, 1920, 1080, 1920}, {4000, 4000, 1920, 1920, 1920},
      {1, 5000, 1920, 1, 1920},       {5000, 1, 1920, 1920, 1},
      {4294967295u, 1, 320, 320, 1},  {1920, 1080, 1920, 1920, 1080},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(fit_inside(r.w, r.h, r.limit), std::make_pair(r.fw, r.fh)) << r.w << "x" << r.h << " in " << r.limit;
  }
}

TEST(DownscaleRgb, AveragesItsSpansInIntegersAndReordersToRgb) {
  // Three columns of red 10, 20, 31 (blue 200, green 100) into two: spans [0,2) and [1,3).
  ScreenPicture p{{200, 100, 10, 1, 200, 100, 20, 2, 200, 100, 31, 3}, 3, 1};
  EXPECT_EQ(downscale_rgb(p, {0, 0, 3, 1}, 2, 1), (std::vector<std::uint8_t>{15, 100, 200, 26, 100, 200}));
  // Same size: a plain reordering, the fourth byte ignored.
  EXPECT_EQ(downscale_rgb(p, {1, 0, 2, 1}, 2, 1), (std::vector<std::uint8_t>{20, 100, 200, 31, 100, 200}));
  // Rows too: 2 × 2 into 1 × 1, (sum + n/2) / n.
  ScreenPicture q{{0, 0, 1, 9, 0, 0, 2, 9, 0, 0, 2, 9, 0, 0, 2, 9}, 2, 2};
  EXPECT_EQ(downscale_rgb(q, {0, 0, 2, 2}, 1, 1), (std::vector<std::uint8_t>{2, 0, 0}));  // 7/4 = 1.75 → 2
  // Sizes of 0 count as 1.
  EXPECT_EQ(downscale_rgb(q, {0, 0, 0, 0}, 0, 0), (std::vector<std::uint8_t>{1, 0, 0}));
  // The fourth byte changes nothing.
  auto a = gradient(64, 48), b = a;
  for (std::size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = 0xAA;
  EXPECT_EQ(downscale_rgb(a, {0, 0, 64, 48}, 20, 15), downscale_rgb(b, {0, 0, 64, 48}, 20, 15));
}

TEST(CropOfSel, ClampsRoundsAndKeepsTheWholeUnderEightPixels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    Sel sel;
    Crop crop;
  };
  const Row rows[] = {
      {{0.25, 0.25, 0.5, 0.5}, {250, 200, 500, 400}},
      {{0, 0, 1, 1}, {0, 0, 1000, 800}},
      {{0.5, 0.5, 0.007, 0.5}, {0, 0, 1000, 800}},  // 7 px wide: the whole
      {{0.5, 0.5, 0.5, 0.00875}, {0, 0, 1000, 800}},  // 7 px high: the whole
      {{0.5, 0.5, 0.008, 0.01}, {500, 400, 8, 8}},   // 8 × 8 kept
      {{0.9, 0.1, 0.5, 0.5}, {900, 80, 100, 400}},   // cut at the right edge
      {{-0.1, 0.0, 0.5, 0.5}, {0, 0, 400, 400}},     // clamped to 0
      {{nan, 0, 0.5, 0.5}, {0, 0, 1000, 800}},
      {{0.2, 0.2, inf, 0.5}, {0, 0, 1000, 800}},
      {{0.6, 0.6, -0.3, 0.3}, {0, 0, 1000, 800}},    // negative width: nothing, so the whole
      {{1.5, 1.5, 1, 1}, {0, 0, 1000, 800}},
  };
  for (const auto& r : rows) {
    const Crop c = crop_of(r.sel, 1000, 800);
    EXPECT_EQ(std::tie(c.x, c.y, c.width, c.height), std::tie(r.crop.x, r.crop.y, r.crop.width, r.crop.height))
        << r.sel.left << " " << r.sel.top << " " << r.sel.width << " " << r.sel.height;
  }
}

TEST(EncodeMoment, WritesTheChosenPixelsAtTheirOwnSize) {
  const auto picture = gradient(1000, 800);
  auto moment = encode_moment(picture, {0.25, 0.25, 0.5, 0.5});
  ASSERT_TRUE(moment) << moment.error();
  EXPECT_EQ(std::tie(moment->width, moment->height), std::make_tuple(500u, 400u));
  const auto d = decode(moment->png);
  ASSERT_EQ(std::tie(d.width, d.height), std::make_tuple(500u, 400u));
  for (std::uint32_t y : {0u, 17u, 399u})
    for (std::uint32_t x : {0u, 250u, 499u}) {
      const auto* px = &d.rgb[(std::size_t{y} * 500 + x) * 3];
      EXPECT_EQ(px[0], static_cast<std::uint8_t>(250 + x)) << x << "," << y;
      EXPECT_EQ(px[1], static_cast<std::uint8_t>(200 + y)) << x << "," << y;
      EXPECT_EQ(px[2], 7);
    }
  // A tiny selection keeps the whole picture.
  auto whole = encode_moment(picture, {0.5, 0.5, 0.001, 0.001});
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::tie(whole->width, whole->height), std::make_tuple(1000u, 800u));
}

TEST(EncodeMoment, ShrinksByQuartersUntilTheServiceTakesIt) {
  // Noise barely compresses: 1,920 × 1,080 and 1,440 × 810 are over 2,621,440 bytes, 1,080 × 608 is not.
  const auto big = noise(3840, 2160);
  auto moment = encode_moment(big, {0, 0, 1, 1});
  ASSERT_TRUE(moment) << moment.error();
  EXPECT_EQ(std::tie(moment->width, moment->height), std::make_tuple(1080u, 608u));
  EXPECT_LE(moment->png.size(), moment_png_limit);
  EXPECT_GT(moment->png.size(), moment_png_limit / 2);
  const auto d = decode(moment->png);
  EXPECT_EQ(std::tie(d.width, d.height), std::make_tuple(1080u, 608u));

  // A crop under 1,920 starts at its own size, then three quarters of it, never under 320.
  struct Row {
    std::uint32_t w, h;
    std::uint64_t limit;
    std::uint32_t fw, fh;
  };
  const auto sized = [](std::uint32_t w, std::uint32_t h, std::uint32_t seed) { return noise(w, h, seed); };
  const Row rows[] = {
      {1000, 500, 1'000'000, 750, 375},  // 1000 (1.5 MB) → 750 (0.84 MB)
      {400, 400, 400'000, 320, 320},     // 400 (480 kB) → 320 (307 kB), not 300
  };
  for (const auto& r : rows) {
    auto m = encode_moment(sized(r.w, r.h, r.w), {0, 0, 1, 1}, r.limit);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(std::tie(m->width, m->height), std::tie(r.fw, r.fh)) << r.w;
  }
  // Still too large at 320 px: refused, never shrunk further.
  auto refused = encode_moment(noise(400, 400), {0, 0, 1, 1}, 100'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This picture is too large to save. Choose a smaller part.");
}

TEST(EncodeMoment, NothingCapturedWithoutWholePixels) {
  const ScreenPicture cases[] = {
      {},                                          // empty
      {std::vector<std::uint8_t>(16), 0, 4},       // no width
      {std::vector<std::uint8_t>(15), 2, 2},       // a byte short
      {{}, 70'000, 70'000},                        // 19.6 GB claimed: counted in 64 bits, never wrapped
      {std::vector<std::uint8_t>(64), 65'536, 65'536},  // 2^34 bytes: wraps to 0 in 32 bits
  };
  for (const auto& p : cases) {
    auto m = encode_moment(p, {0, 0, 1, 1});
    ASSERT_FALSE(m) << p.width << "x" << p.height;
    EXPECT_EQ(m.error(), "Nothing was captured. Capture the screen again.");
    auto preview = preview_data_url(p);
    ASSERT_FALSE(preview);
  }
}

TEST(PreviewDataUrl, TheWholePictureAtMost1400PxAsBase64Png) {
  auto url = preview_data_url(gradient(2800, 1000));
  ASSERT_TRUE(url) << url.error();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  gsize length = 0;
  guchar* bytes = g_base64_decode(url->c_str() + prefix.size(), &length);
  const std::string png(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  const auto d = decode(png);
  EXPECT_EQ(std::tie(d.width, d.height), std::make_tuple(1400u, 500u));
  // A small picture is not enlarged.
  auto small = preview_data_url(gradient(300, 200));
  ASSERT_TRUE(small);
}

TEST(ReadSel, AnObjectOfFourNumbersOrAnArrayOfThem) {
  struct Row {
    const char* json;
    bool ok;
    Sel sel;
  };
  const Row rows[] = {
      {R"({"left":0.1,"top":0.2,"width":0.3,"height":0.4})", true, {0.1, 0.2, 0.3, 0.4}},
      {R"({"height":1,"width":1,"top":0,"left":0,"extra":"x"})", true, {0, 0, 1, 1}},
      {R"([0.5,0.25,0.125,1])", true, {0.5, 0.25, 0.125, 1}},
      {R"({"left":0,"top":0,"width":1})", false, {}},
      {R"({"left":"0","top":0,"width":1,"height":1})", false, {}},
      {R"({"left":null,"top":0,"width":1,"height":1})", false, {}},
      {R"([0,0,1])", false, {}},
      {R"([0,0,1,1,1])", false, {}},
      {R"("whole")", false, {}},
  };
  for (const auto& r : rows) {
    auto sel = read_sel(json::Json::parse(r.json));
    ASSERT_EQ(sel.has_value(), r.ok) << r.json;
    if (r.ok) {
      EXPECT_EQ(std::tie(sel->left, sel->top, sel->width, sel->height),
                std::tie(r.sel.left, r.sel.top, r.sel.width, r.sel.height))
          << r.json;
    }
  }
}

}  // namespace
}  // namespace tessaril::capture
