#include "config/context.h"
#include "shell/labels.h"
#include "shell/loading.h"
#include "shell/main_window.h"
#include "shell/splash.h"
#include "shell/splash_art.h"
#include "support/log_capture.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaril;
using namespace std::chrono_literals;
using platform::PhysicalRect;
namespace splash = shell::splash;

namespace {

bool same(const PhysicalRect& a, const PhysicalRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string text(const PhysicalRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

// A small RGBA picture from four channel masks of the same size.
platform::Picture picture_of(int width, int height, const std::array<std::vector<std::uint8_t>, 4>& channels) {
  platform::Picture p;
  p.width = static_cast<std::uint32_t>(width);
  p.height = static_cast<std::uint32_t>(height);
  p.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
    for (std::size_t c = 0; c < 4; ++c) p.rgba[i * 4 + c] = channels[c][i];
  return p;
}

// The blue, green, red bytes of a pixel of a 4-byte-a-pixel picture.
std::array<int, 3> bgr(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
  const auto at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

// A bare main window on the double, for the loading window to be made in.
bool make_main_window(test::ShellFixture& fx) {
  platform::WindowOptions main;
  main.label = shell::labels::main;
  return fx.on_main([&] { return fx.shell.create_window(main).has_value(); });
}

}  // namespace

TEST(SplashSizes, ThePictureAndItsPadAtEachDensity) {
  struct {
    unsigned dpi;
    int width, height, pad, g24, g6, g20, title, subtitle;
  } rows[] = {
      {96, 92, 66, 13, 24, 6, 20, 15, 13},
      {0, 92, 66, 13, 24, 6, 20, 15, 13},    // unknown: taken as 96
      {144, 138, 99, 19, 36, 9, 30, 23, 19},
      {192, 184, 133, 25, 48, 12, 40, 30, 25},  // 132.5 rounds up
      {12, 23, 17, 4, 6, 2, 5, 4, 3},           // kept at a scale of 0.25
      {9600, 1472, 1060, 193, 384, 96, 320, 240, 200},  // kept at 16
  };
  for (const auto& r : rows) {
    const auto m = splash::metrics_for_dpi(r.dpi);
    EXPECT_EQ(m.width, r.width) << r.dpi;
    EXPECT_EQ(m.height, r.height) << r.dpi;
    EXPECT_EQ(m.pad, r.pad) << r.dpi;
    EXPECT_EQ(m.g24, r.g24) << r.dpi;
    EXPECT_EQ(m.g6, r.g6) << r.dpi;
    EXPECT_EQ(m.g20, r.g20) << r.dpi;
    EXPECT_EQ(m.title_px, r.title) << r.dpi;
    EXPECT_EQ(m.subtitle_px, r.subtitle) << r.dpi;
  }
}

TEST(SplashSizes, TheMarkIsCentredWithThePadToItsLeftAndTheTextsBelow) {
  struct {
    unsigned dpi;
    int width, height;
    PhysicalRect picture, title, subtitle;
  } rows[] = {
      {96, 1280, 800, {581, 343, 105, 66}, {0, 433, 1280, 24}, {0, 463, 1280, 20}},
      {96, 1281, 800, {581, 343, 105, 66}, {0, 433, 1281, 24}, {0, 463, 1281, 20}},  // division toward zero
      {192, 1000, 700, {383, 235, 209, 133}, {0, 416, 1000, 48}, {0, 476, 1000, 40}},
      {96, 50, 60, {-34, 0, 105, 66}, {0, 90, 50, 24}, {0, 120, 50, 20}},  // too small: the top stays at 0
      {96, -5, -5, {-59, 0, 105, 66}, {0, 90, 0, 24}, {0, 120, 0, 20}},    // negatives count as 0
  };
  for (const auto& r : rows) {
    const auto boxes = splash::layout(splash::metrics_for_dpi(r.dpi), r.width, r.height);
    EXPECT_TRUE(same(boxes.picture, r.picture)) << r.width << ": " << text(boxes.picture);
    EXPECT_TRUE(same(boxes.title, r.title)) << r.width << ": " << text(boxes.title);
    EXPECT_TRUE(same(boxes.subtitle, r.subtitle)) << r.width << ": " << text(boxes.subtitle);
  }
}

TEST(SplashMasks, AreaAveragingAgainstSmallFixtures) {
  struct {
    const char* name;
    splash::Mask source;
    int width, height;
    std::vector<std::uint8_t> want;
  } rows[] = {
      {"the same size is unchanged", {2, 2, {0, 255, 128, 7}}, 2, 2, {0, 255, 128, 7}},
      {"halving averages each 2 x 2 block", {4, 2, {255, 255, 0, 0, 255, 0, 0, 100}}, 2, 1, {191, 25}},
      {"thirds of 2 into 3 share the middle", {2, 1, {0, 255}}, 3, 1, {0, 128, 255}},
      {"3 into 2: each takes one and a half", {3, 1, {90, 30, 0}}, 2, 1, {70, 10}},
      {"doubling repeats", {2, 1, {10, 200}}, 4, 2, {10, 10, 200, 200, 10, 10, 200, 200}},
      {"a sum of full coverage stays 255", {3, 3, std::vector<std::uint8_t>(9, 255)}, 2, 2, {255, 255, 255, 255}},
  };
  for (const auto& r : rows) {
    const auto out = splash::scale_mask(r.source, r.width, r.height);
    EXPECT_EQ(out.width, r.width) << r.name;
    EXPECT_EQ(out.height, r.height) << r.name;
    EXPECT_EQ(out.values, r.want) << r.name;
  }
}

TEST(SplashMasks, BlendTowardTheMarkColour) {
  struct {
    int byte, colour, a, want;
  } rows[] = {
      {255, 74, 0, 255}, {255, 74, 255, 74}, {255, 194, 128, 224}, {255, 11, 128, 133}, {0, 255, 1, 1}, {100, 100, 77, 100},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(splash::blend(static_cast<std::uint8_t>(r.byte), static_cast<std::uint8_t>(r.colour),
                            static_cast<std::uint8_t>(r.a)),
              r.want)
        << r.byte << " " << r.colour << " " << r.a;
  }
}

TEST(SplashArt, TheMarkIsBlendedOnWhiteAndTheStrokesAreTrimmedToTheirCoverage) {
  // A 368 x 265 source whose masks are whole blocks, so the scaled pixels
  // are easy to tell: at 96 dpi the picture is 92 x 66 (a quarter each way).
  const int w = splash::source_width, h = splash::source_height;
  std::array<std::vector<std::uint8_t>, 4> channels;
  for (auto& c : channels) c.assign(static_cast<std::size_t>(w) * h, 0);
  auto block = [&](int c, int x0, int y0, int x1, int y1, std::uint8_t v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(y) * w + x] = v;
  };
  block(0, 200, 100, 240, 140, 255);  // the mark: full coverage
  block(0, 240, 100, 242, 140, 255);  // and a scaled pixel beside it half covered
  block(1, 32, 152, 112, 184, 255);   // the long stroke
  block(2, 52, 96, 100, 124, 255);    // the short one
  // alpha: none (an empty stroke)
  const auto art = splash::prepare(picture_of(w, h, channels), 96);
  ASSERT_TRUE(art.has_picture);
  EXPECT_EQ(art.width, 13 + 92);
  EXPECT_EQ(art.height, 66);
  EXPECT_EQ(art.base.size(), static_cast<std::size_t>(105 * 66 * 4));
  const std::array<int, 3> white{255, 255, 255}, mark{11, 194, 74};
  EXPECT_EQ(bgr(art.base, art.width, 0, 0), white);
  EXPECT_EQ(bgr(art.base, art.width, 13 + 50, 25), mark);  // 200 / 4 = 50, 100 / 4 = 25
  EXPECT_EQ(bgr(art.base, art.width, 13 + 60, 25), (std::array<int, 3>{133, 224, 164}));  // coverage 128
  EXPECT_EQ(bgr(art.base, art.width, 13 + 61, 25), white);
  EXPECT_EQ(art.base[3], 255);  // the fourth byte

  const auto& long_stroke = art.strokes[0];
  EXPECT_EQ(long_stroke.x, 13 + 8);
  // 265 rows into 66 is a little more than 4 a row: the edge rows take part coverage.
  EXPECT_EQ(long_stroke.y, 37);
  EXPECT_EQ(long_stroke.mask.width, 20);
  EXPECT_EQ(long_stroke.mask.height, 9);
  EXPECT_EQ(long_stroke.mask.at(0, 0), 37);  // 0.58 of 4.015 rows covered
  EXPECT_EQ(long_stroke.mask.at(0, 1), 255);
  const auto& short_stroke = art.strokes[1];
  EXPECT_EQ(short_stroke.x, 13 + 13);
  EXPECT_EQ(short_stroke.y, 23);
  EXPECT_EQ(short_stroke.mask.width, 12);
  EXPECT_EQ(short_stroke.mask.height, 8);
  EXPECT_EQ(art.strokes[2].mask.width, 0);  // empty
}

TEST(SplashArt, APictureThatCannotBeReadLeavesTheTextsOnly) {
  EXPECT_FALSE(splash::prepare(std::nullopt, 96).has_picture);
  platform::Picture short_picture{{1, 2, 3}, 4, 4};
  EXPECT_FALSE(splash::prepare(short_picture, 96).has_picture);
  auto stored = config::decode_png(config::embedded_loading_mark);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->width, 368u);
  EXPECT_EQ(stored->height, 265u);
  const auto art = splash::prepare(*stored, 96);
  EXPECT_TRUE(art.has_picture);
  for (const auto& stroke : art.strokes) EXPECT_GT(stroke.mask.width, 0);  // three strokes, each left of the mark
}

TEST(SplashStrokes, TheirTimingThroughTheCycle) {
  struct {
    int k;
    std::int64_t phase;
    bool drawn;
    double offset, opacity;
  } rows[] = {
      {0, 0, true, -12, 0},          // starts at 0, 12 px to the left, unseen
      {0, 210, true, -1.5, 0.875},   // halfway through its 420 ms: u = 0.5
      {0, 419, true, -12 * std::pow(1 / 420.0, 3), 1 - std::pow(1 / 420.0, 3)},
      {0, 420, true, 0, 1},
      {1, 179, false, 0, 0},  // the second starts at 180 ms
      {1, 180, true, -12, 0},
      {2, 359, false, 0, 0},  // the third at 360 ms
      {2, 360, true, -12, 0},
      {2, 780, true, 0, 1},
      {0, 1299, true, 0, 1},
      {0, 1300, true, 0, 1},     // the fade starts
      {1, 1475, true, 0, 0.25},  // halfway: (1 - 0.5)²
      {2, 1649, true, 0, std::pow(1 / 350.0, 2)},
      {0, 1650, true, 0, 0},  // gone until the next cycle
      {2, 1999, true, 0, 0},
  };
  for (const auto& r : rows) {
    const auto look = splash::stroke_look(r.k, r.phase, 1);
    EXPECT_EQ(look.drawn, r.drawn) << r.k << " at " << r.phase;
    EXPECT_NEAR(look.offset, r.offset, 1e-9) << r.k << " at " << r.phase;
    EXPECT_NEAR(look.opacity, r.opacity, 1e-9) << r.k << " at " << r.phase;
  }
  EXPECT_NEAR(splash::stroke_look(0, 0, 2).offset, -24, 1e-9);  // the sweep scales with the density
}

TEST(SplashStrokes, AFrameBlendsTheStrokeMovedByItsOffsetWithTheFractionSpreadToTheRight) {
  // A hand-made art: a 10 x 1 white picture and one stroke of two columns.
  splash::Art art;
  art.has_picture = true;
  art.width = 10;
  art.height = 1;
  art.base.assign(40, 255);
  art.strokes[0] = {{2, 1, {255, 255}}, 5, 0};
  // At 210 ms the first stroke stands 1.5 px to the left at opacity 0.875:
  // whole part −2 (x 3), fraction 0.5 shared with the column to the right.
  const auto out = splash::frame(art, 210);
  auto green = [&](int x) { return static_cast<int>(out[static_cast<std::size_t>(x) * 4 + 1]); };
  // Coverage: column 0: 255 × 0.5 × 0.875 = 112; column 1: 255 × 0.875 = 223; the extra column: 112.
  EXPECT_EQ(green(2), 255);
  EXPECT_EQ(green(3), splash::blend(255, 194, 112));
  EXPECT_EQ(green(4), splash::blend(255, 194, 223));
  EXPECT_EQ(green(5), splash::blend(255, 194, 112));
  EXPECT_EQ(green(6), 255);
  // At 1,700 ms every stroke has faded: the mark alone (here: white); the cycle repeats every 2 s.
  EXPECT_EQ(splash::frame(art, 1700), art.base);
  EXPECT_EQ(splash::frame(art, 2210), out);
}

TEST(SplashText, TakingLongerThanUsualFromTheEighthSecondAndGoneAfter22) {
  EXPECT_FALSE(splash::slow_text_due(7900ms));
  EXPECT_FALSE(splash::slow_text_due(7999ms));
  EXPECT_TRUE(splash::slow_text_due(8000ms));
  EXPECT_FALSE(splash::outlived(22000ms));
  EXPECT_TRUE(splash::outlived(22001ms));
}

TEST(SplashWindow, PaintsTheMarkAndTheTitleThenTheSlowTextAndGoesAwayAt22Seconds) {
  test::LogCapture logs;
  test::ShellFixture fx;
  ASSERT_TRUE(fx.on_main([&] { return fx.shell.create_window({}); }));  // not main: nothing is made
  fx.on_main([&] { splash::create(fx.app, {800, 600}); });
  EXPECT_FALSE(fx.on_main([&] { return splash::exists(fx.app); }));

  ASSERT_TRUE(make_main_window(fx));
  fx.on_main([&] { shell::loading::begin(fx.app, true); });
  fx.on_main([&] { splash::create(fx.app, {800, 600}); });
  ASSERT_TRUE(fx.on_main([&] { return splash::exists(fx.app); }));
  const auto area = fx.shell.drawing_area(splash::label);
  EXPECT_EQ(area->options.tick_ms, 16);
  EXPECT_TRUE(same(area->bounds, {0, 0, 800, 600}));

  fx.io.clock.advance(120ms);
  auto painted = fx.shell.paint(splash::label, {800, 600});
  EXPECT_EQ(painted.ops.front(), "fill 0 0 800 600 rgb(255, 255, 255)");
  ASSERT_EQ(painted.pictures.size(), 1u);
  EXPECT_EQ(painted.pictures[0].at.x, 341);  // (800 − 92) / 2 − 13
  EXPECT_EQ(painted.pictures[0].width, 105);
  ASSERT_EQ(painted.texts.size(), 1u);
  EXPECT_EQ(painted.texts[0].text, "Opening Tessaril");
  EXPECT_EQ(painted.texts[0].style.pixel_height, 15);
  EXPECT_EQ(painted.texts[0].style.weight, 600);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::splash::win", "info",
                            "the loading screen was first drawn 120 ms after it was made"));

  // Each tick asks for the picture again; the subtitle once, from the eighth second.
  fx.shell.clear_calls();
  fx.io.clock.advance(7779ms);  // 7.899 s
  fx.shell.tick(splash::label);
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"redraw_drawing_area splash 341 243 105 66"}));
  EXPECT_EQ(fx.shell.paint(splash::label, {800, 600}).texts.size(), 1u);
  fx.io.clock.advance(101ms);  // 8.0 s
  fx.shell.clear_calls();
  fx.shell.tick(splash::label);
  fx.shell.tick(splash::label);
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"redraw_drawing_area splash 341 243 105 66",
                                                        "redraw_drawing_area splash 0 363 800 20",
                                                        "redraw_drawing_area splash 341 243 105 66"}));
  painted = fx.shell.paint(splash::label, {800, 600});
  ASSERT_EQ(painted.texts.size(), 2u);
  EXPECT_EQ(painted.texts[1].text, "Taking longer than usual");
  EXPECT_EQ(painted.texts[1].style.pixel_height, 13);
  EXPECT_EQ(painted.texts[1].style.colour.red, 92);

  fx.io.clock.advance(14s);  // 22.0 s: still kept
  fx.shell.tick(splash::label);
  EXPECT_TRUE(fx.on_main([&] { return splash::exists(fx.app); }));
  fx.io.clock.advance(1ms);
  fx.shell.tick(splash::label);
  EXPECT_FALSE(fx.on_main([&] { return splash::exists(fx.app); }));
}

TEST(SplashWindow, GoesAwayOnTheTickAfterLoadingIsDownUnlessTheOfflinePageIsUp) {
  test::ShellFixture fx;
  ASSERT_TRUE(make_main_window(fx));
  fx.on_main([&] { shell::loading::begin(fx.app, false); });  // down
  fx.app.records().layout.offline_page = true;
  fx.on_main([&] { splash::create(fx.app, {800, 600}); });
  fx.shell.tick(splash::label);
  EXPECT_TRUE(fx.on_main([&] { return splash::exists(fx.app); }));
  fx.app.records().layout.offline_page = false;
  fx.shell.tick(splash::label);
  EXPECT_FALSE(fx.on_main([&] { return splash::exists(fx.app); }));
}

TEST(SplashWindow, AnEmptyAreaPaintsWhiteAndADensityChangeRebuildsThePicture) {
  test::ShellFixture fx;
  ASSERT_TRUE(make_main_window(fx));
  fx.on_main([&] { shell::loading::begin(fx.app, true); });
  fx.on_main([&] { splash::create(fx.app, {800, 600}); });
  auto empty = fx.shell.paint(splash::label, {0, 0});
  EXPECT_EQ(empty.ops, (std::vector<std::string>{"fill 0 0 0 0 rgb(255, 255, 255)"}));
  EXPECT_EQ(fx.shell.paint(splash::label, {800, 600}, 1).pictures.at(0).width, 105);
  EXPECT_EQ(fx.shell.paint(splash::label, {1600, 1200}, 2).pictures.at(0).width, 25 + 184);
}

TEST(SplashWindow, ASecondCreateReplacesTheFirstAndAFailedOneIsLogged) {
  test::LogCapture logs;
  test::ShellFixture fx;
  ASSERT_TRUE(make_main_window(fx));
  fx.on_main([&] { splash::create(fx.app, {800, 600}); });
  fx.shell.clear_calls();
  fx.on_main([&] { splash::create(fx.app, {400, 300}); });
  EXPECT_EQ(fx.shell.calls(),
            (std::vector<std::string>{"remove_drawing_area splash", "add_drawing_area splash 0 0 400 300"}));
  fx.on_main([&] { splash::close(fx.app); });
  fx.shell.fail("add_drawing_area", "no room");
  fx.on_main([&] { splash::create(fx.app, {400, 300}); });
  EXPECT_FALSE(fx.on_main([&] { return splash::exists(fx.app); }));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::splash::win", "warning",
                            "the loading screen could not be made, so the window opens without it: no room"));
}

TEST(SplashWindow, TheMainWindowCoversThePortalAreaWhileLoadingIsUpAndTheLayoutFitsAndClosesIt) {
  test::ShellFixture fx;
  fx.manage_state();
  fx.shell.set_new_window_scale(2);
  fx.on_main([&] { shell::open_portal(fx.app, std::nullopt); });
  auto area = fx.shell.drawing_area(splash::label);
  ASSERT_TRUE(area);
  EXPECT_TRUE(same(area->bounds, {0, 0, 2560, 1680}));  // physical: 1280 x 840 logical at scale 2
  fx.shell.set_geometry(shell::labels::main, {0, 0}, {2000, 1400});
  fx.shell.fire(shell::labels::main, platform::WindowEvent::resized);
  EXPECT_TRUE(same(fx.shell.drawing_area(splash::label)->bounds, {0, 0, 2000, 1400}));
  fx.app.records().layout.offline_page = true;
  fx.shell.fire(shell::labels::main, platform::WindowEvent::resized);
  EXPECT_FALSE(fx.on_main([&] { return splash::exists(fx.app); }));
}
