// The meeting-window sampler: the grey grid of a picture, which windows are
// a call's meeting window, the part of the screen copied for it, and one look
// against a window reader and a grabber that the test scripts.
#include "companion/slides/meeting_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <span>

namespace tessaril::test {
namespace {

using detect::CallApp;
using platform::Monitor;
using platform::PhysicalRect;
using platform::ScreenPicture;

ScreenPicture filled(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  ScreenPicture p{{}, w, h};
  p.pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = b;
    p.pixels[i + 1] = g;
    p.pixels[i + 2] = r;
    p.pixels[i + 3] = 7;  // never read
  }
  return p;
}

TEST(SlideThumbnail, WeighsRedGreenAndBlueOverEachCell) {
  struct Row {
    const char* name;
    ScreenPicture picture;
    std::uint8_t every_cell;
  };
  const Row rows[] = {{"white", filled(1920, 1080, 255, 255, 255), 255},
                      {"black", filled(1920, 1080, 0, 0, 0), 0},
                      {"red", filled(640, 360, 0, 0, 255), 76},     // 299 × 255 / 1000
                      {"green", filled(640, 360, 0, 255, 0), 149},  // 587 × 255 / 1000
                      {"blue", filled(640, 360, 255, 0, 0), 29},    // 114 × 255 / 1000
                      {"smaller than the grid", filled(5, 3, 255, 255, 255), 255}};
  for (const auto& row : rows) {
    const auto thumb = slides::thumbnail(row.picture);
    ASSERT_EQ(thumb.size(), 576u) << row.name;
    for (const auto cell : thumb) ASSERT_EQ(cell, row.every_cell) << row.name;
  }
}

TEST(SlideThumbnail, CellsOfSixtyPixelsOnAFullHdPictureAndNoneForShortPixels) {
  // Pixel (59, y) is white, (60, y) black: the first column of cells is white, the second black.
  auto picture = filled(1920, 1080, 0, 0, 0);
  for (std::uint32_t y = 0; y < 1080; ++y)
    for (std::uint32_t x = 0; x < 60; ++x)
      for (int k = 0; k < 3; ++k) picture.pixels[(std::size_t{y} * 1920 + x) * 4 + k] = 255;
  // One pixel of the last cell (rows 1020..1079, columns 1860..1919) at grey 240: the mean drops by 15/3600.
  for (int k = 0; k < 3; ++k) picture.pixels[(std::size_t{1079} * 1920 + 1919) * 4 + k] = 240;
  for (std::uint32_t y = 1020; y < 1080; ++y)
    for (std::uint32_t x = 1860; x < 1920; ++x)
      if (!(y == 1079 && x == 1919))
        for (int k = 0; k < 3; ++k) picture.pixels[(std::size_t{y} * 1920 + x) * 4 + k] = 255;
  const auto thumb = slides::thumbnail(picture);
  ASSERT_EQ(thumb.size(), 576u);
  for (std::size_t r = 0; r < 18; ++r) {
    EXPECT_EQ(thumb[r * 32], 255) << r;
    EXPECT_EQ(thumb[r * 32 + 1], 0) << r;
  }
  EXPECT_EQ(thumb[575], 254);  // rounded down

  auto short_pixels = filled(100, 100, 9, 9, 9);
  short_pixels.pixels.pop_back();
  EXPECT_TRUE(slides::thumbnail(short_pixels).empty());
  EXPECT_TRUE(slides::thumbnail(ScreenPicture{{}, 0, 10}).empty());
}

// The grid taken the slow way, one pixel at a time, as the sampler's rule words it.
std::vector<std::uint8_t> grid_by_pixels(const ScreenPicture& p) {
  const std::uint64_t w = p.width, h = p.height;
  std::vector<std::uint8_t> out;
  for (std::uint64_t r = 0; r < 18; ++r) {
    const std::uint64_t y0 = r * h / 18, y1 = std::min(std::max((r + 1) * h / 18, y0 + 1), h);
    for (std::uint64_t c = 0; c < 32; ++c) {
      const std::uint64_t x0 = c * w / 32, x1 = std::min(std::max((c + 1) * w / 32, x0 + 1), w);
      std::uint64_t sum = 0;
      for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = x0; x < x1; ++x) {
          const auto* px = &p.pixels[(y * w + x) * 4];
          sum += 299u * px[2] + 587u * px[1] + 114u * px[0];
        }
      out.push_back(static_cast<std::uint8_t>(sum / (1000 * (y1 - y0) * (x1 - x0))));
    }
  }
  return out;
}

TEST(SlideThumbnail, EveryWayOfSummingIsThePixelByPixelSum) {
  // Widths off the vector width and under the grid's, heights under the grid's and
  // with more than 257 rows to a cell (where 16-bit column sums would overflow).
  struct Size {
    std::uint32_t w, h;
  };
  const Size sizes[] = {{962, 625}, {1921, 1081}, {5, 3}, {33, 19}, {7, 18 * 300}, {203, 200}};
  using slides::detail::GridKernel;
  std::uint32_t seed = 12345;
  for (const auto& size : sizes) {
    ScreenPicture noise{std::vector<std::uint8_t>(std::size_t{size.w} * size.h * 4), size.w, size.h};
    for (auto& b : noise.pixels) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    ScreenPicture white{std::vector<std::uint8_t>(noise.pixels.size(), 255), size.w, size.h};  // the largest sums
    const auto expected = grid_by_pixels(noise);
    EXPECT_EQ(slides::thumbnail(noise), expected) << size.w << " x " << size.h;
    for (const auto kernel : {GridKernel::portable, GridKernel::sse2, GridKernel::avx2}) {
      if (!slides::detail::grid_kernel_runs_here(kernel)) continue;
      EXPECT_EQ(slides::detail::thumbnail_by(noise, kernel), expected)
          << size.w << " x " << size.h << " kernel " << int(kernel);
      EXPECT_EQ(slides::detail::thumbnail_by(white, kernel), std::vector<std::uint8_t>(576, 255))
          << size.w << " x " << size.h << " kernel " << int(kernel);
    }
  }
}

// A grabber that hands over its picture band by band as the X server's does:
// the rows of a band are written only just before it is handed over, and the
// rows still to come hold other bytes, so a grid that read ahead would differ.
class BandedGrabber final : public platform::ScreenGrabber {
 public:
  ScreenPicture shown;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> handed;
  runtime::Result<ScreenPicture> grab(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, bool) override {
    return shown;
  }
  runtime::Result<platform::HeldPicture> grab_bands(std::int32_t, std::int32_t, std::uint32_t width,
                                                    std::uint32_t height, std::span<const std::uint32_t> band_ends,
                                                    const BandArrived& arrived) override {
    EXPECT_EQ(width, shown.width);
    EXPECT_EQ(height, shown.height);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(shown.pixels.size(), 0xff);
    const std::size_t row = std::size_t{width} * 4;
    std::uint32_t from = 0;
    for (const std::uint32_t end : band_ends) {
      const std::uint32_t to = std::min(end, height);
      if (to <= from) continue;
      std::copy(shown.pixels.begin() + from * row, shown.pixels.begin() + to * row, bytes->begin() + from * row);
      handed.emplace_back(from, to);
      arrived(bytes->data(), from, to);
      from = to;
    }
    EXPECT_EQ(from, height) << "the last band ends at the last row";
    return platform::HeldPicture{std::shared_ptr<const std::uint8_t>(bytes, bytes->data()), width, height};
  }
  std::optional<PhysicalRect> foreground_window() override { return std::nullopt; }
  std::optional<platform::PhysicalPoint> pointer() override { return std::nullopt; }
};

TEST(SlideSampleInBands, TheGridSummedBandByBandIsThePictureGrid) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{962, 625}, {1920, 1080}, {203, 200}, {33, 19}, {5, 3}};
  std::uint32_t seed = 99;
  for (const auto& [w, h] : sizes) {
    BandedGrabber grabber;
    grabber.shown = ScreenPicture{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
    for (auto& b : grabber.shown.pixels) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const auto sample = slides::sample_region(grabber, PhysicalRect{10, 20, static_cast<int>(w), static_cast<int>(h)});
    ASSERT_TRUE(sample) << w << " x " << h;
    EXPECT_EQ(sample->thumbnail, grid_by_pixels(grabber.shown)) << w << " x " << h;
    EXPECT_GT(grabber.handed.size(), std::size_t{1}) << w << " x " << h;
    // The sample holds the grabbed bytes as they are; they are copied out only when asked.
    EXPECT_EQ(sample->picture.copy().pixels, grabber.shown.pixels) << w << " x " << h;
  }
}

TEST(MeetingWindowMatch, ZoomAndMeetWindowsByProgramAndTitle) {
  struct Row {
    CallApp app;
    std::optional<std::string> code;
    const char* title;
    const char* program;
    bool meeting;
  };
  const Row rows[] = {
      {CallApp::zoom, {}, "Zoom Meeting", "zoom", true},
      {CallApp::zoom, {}, "  zoom webinar - Quarterly review", "zoom", true},
      {CallApp::zoom, {}, "ZOOM MEETING 40-Minutes", "Zoom.exe", true},
      {CallApp::zoom, {}, "Zoom Workplace", "zoom", false},  // the client's home window
      {CallApp::zoom, {}, "Zoom Meeting", "firefox", false},
      {CallApp::zoom, {}, "Meet - abc-defg-hij", "zoom", false},
      {CallApp::meet, {}, "Meet - abc-defg-hij - Google Chrome", "chrome", true},
      {CallApp::meet, {}, "Meet - abc-defg-hij — Mozilla Firefox", "firefox-esr", true},
      {CallApp::meet, {}, "Meet - abc-defg-hij - Chromium", "chromium", true},
      {CallApp::meet, std::string("abc-defg-hij"), "Meet - abc-defg-hij - Google Chrome", "chrome", true},
      {CallApp::meet, std::string("xyz-wxyz-xyz"), "Meet - abc-defg-hij - Google Chrome", "chrome", false},
      {CallApp::meet, std::string("abc-defg-hij"), "Google Meet - Google Chrome", "chrome", false},
      {CallApp::meet, {}, "Meet - abc-defg-hij", "msedgewebview2", false},  // hosts web views
      {CallApp::meet, {}, "Meet - abc-defg-hij", "zoom", false},
      {CallApp::meet, {}, "Inbox - Mozilla Firefox", "firefox", false},
      {CallApp::teams, {}, "Meeting | Microsoft Teams", "teams-for-linux", false},
      {CallApp::browser, {}, "Meet - abc-defg-hij - Google Chrome", "chrome", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(slides::is_meeting_window(row.app, row.code, row.title, row.program), row.meeting)
        << row.title << " / " << row.program;
}

TEST(MeetingRegion, CutToTheNearestMonitorLessTheBrowserTop) {
  const std::vector<Monitor> monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                                         {{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5}};
  struct Row {
    const char* name;
    CallApp app;
    PhysicalRect frame;
    std::optional<PhysicalRect> region;
  };
  const Row rows[] = {
      {"zoom window inside", CallApp::zoom, {100, 50, 800, 600}, PhysicalRect{100, 50, 800, 600}},
      {"meet loses 120 px at 96 dpi", CallApp::meet, {100, 50, 800, 600}, PhysicalRect{100, 170, 800, 480}},
      {"meet maximised at 144 dpi loses 180 px", CallApp::meet, {1920, 0, 2560, 1400},
       PhysicalRect{1920, 180, 2560, 1220}},
      {"meet full screen: nothing cut", CallApp::meet, {1920, 0, 2560, 1440}, PhysicalRect{1920, 0, 2560, 1440}},
      {"off the bottom edge, under 200 px left", CallApp::zoom, {-300, 900, 1000, 600}, std::nullopt},
      {"cut at the left and bottom edges", CallApp::zoom, {-300, 400, 1000, 900}, PhysicalRect{0, 400, 700, 680}},
      {"on two monitors: only its nearest", CallApp::zoom, {1500, 100, 1000, 600}, PhysicalRect{1920, 100, 580, 600}},
      {"too narrow", CallApp::zoom, {100, 100, 199, 600}, std::nullopt},
      {"too low once the top is cut", CallApp::meet, {100, 100, 800, 319}, std::nullopt},
      {"just large enough", CallApp::meet, {100, 100, 200, 320}, PhysicalRect{100, 220, 200, 200}},
  };
  for (const auto& row : rows) {
    const auto region = slides::meeting_region(row.app, row.frame, monitors);
    ASSERT_EQ(region.has_value(), row.region.has_value()) << row.name;
    if (region) {
      EXPECT_EQ(region->x, row.region->x) << row.name;
      EXPECT_EQ(region->y, row.region->y) << row.name;
      EXPECT_EQ(region->width, row.region->width) << row.name;
      EXPECT_EQ(region->height, row.region->height) << row.name;
    }
  }
  EXPECT_FALSE(slides::meeting_region(CallApp::zoom, {0, 0, 800, 600}, {}).has_value());
}

// The window in front as the test sets it; `after_grab` is what is in front once the copy was taken.
class ScriptedWindows final : public platform::ForegroundWindows {
 public:
  std::optional<platform::ForegroundWindow> front;
  std::optional<std::uint64_t> after_grab;
  bool grabbed = false;
  std::optional<platform::ForegroundWindow> foreground() override { return front; }
  std::optional<std::uint64_t> foreground_id() override {
    if (grabbed && after_grab) return after_grab;
    return front ? std::optional(front->id) : std::nullopt;
  }
};

class ScriptedGrabber final : public platform::ScreenGrabber {
 public:
  explicit ScriptedGrabber(ScriptedWindows& windows) : windows_(windows) {}
  std::vector<PhysicalRect> asked;
  bool fails = false;
  runtime::Result<ScreenPicture> grab(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                                      bool layered) override {
    EXPECT_FALSE(layered);
    asked.push_back({left, top, static_cast<int>(width), static_cast<int>(height)});
    windows_.grabbed = true;
    if (fails) return tl::unexpected(std::string("the screen could not be read"));
    return filled(width, height, 255, 255, 255);
  }
  // Which window's own contents were asked for, through which hold.
  std::vector<std::pair<std::uint64_t, platform::WindowHold*>> own;
  runtime::Result<platform::HeldPicture> grab_window_bands(platform::WindowHold& hold, std::uint64_t window,
                                                           std::int32_t left, std::int32_t top, std::uint32_t width,
                                                           std::uint32_t height,
                                                           std::span<const std::uint32_t> band_ends,
                                                           const BandArrived& arrived) override {
    own.emplace_back(window, &hold);
    return ScreenGrabber::grab_window_bands(hold, window, left, top, width, height, band_ends, arrived);
  }
  std::optional<PhysicalRect> foreground_window() override { return std::nullopt; }
  std::optional<platform::PhysicalPoint> pointer() override { return std::nullopt; }

 private:
  ScriptedWindows& windows_;
};

TEST(MeetingWindowLook, CopiesOnlyTheCheckedWindowInFront) {
  const std::vector<Monitor> monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  const platform::ForegroundWindow zoom{7, "Zoom Meeting", "zoom", false, {100, 50, 800, 600}};
  struct Row {
    const char* name;
    std::optional<platform::ForegroundWindow> front;
    std::optional<std::uint64_t> after_grab;
    bool grab_fails;
    bool sample;
    std::size_t grabs;
  };
  auto minimised = zoom;
  minimised.minimised = true;
  auto untitled = zoom;
  untitled.title.clear();
  auto unknown_program = zoom;
  unknown_program.program.clear();
  const Row rows[] = {
      {"the meeting window in front", zoom, {}, false, true, 1},
      {"nothing in front", std::nullopt, {}, false, false, 0},
      {"minimised", minimised, {}, false, false, 0},
      {"no title", untitled, {}, false, false, 0},
      {"no program", unknown_program, {}, false, false, 0},
      {"another window in front", platform::ForegroundWindow{8, "Notes", "gedit", false, {0, 0, 800, 600}}, {},
       false, false, 0},
      {"another window came in front during the copy", zoom, std::uint64_t{8}, false, false, 1},
      {"the copy failed", zoom, {}, true, false, 1},
  };
  for (const auto& row : rows) {
    ScriptedWindows windows;
    windows.front = row.front;
    windows.after_grab = row.after_grab;
    ScriptedGrabber grabber(windows);
    grabber.fails = row.grab_fails;
    const auto sample =
        slides::find_meeting_window(CallApp::zoom, std::nullopt, slides::SamplerNeeds{windows, grabber, monitors});
    EXPECT_EQ(sample.has_value(), row.sample) << row.name;
    EXPECT_EQ(grabber.asked.size(), row.grabs) << row.name;
    if (sample) {
      EXPECT_EQ(grabber.asked[0].x, 100);
      EXPECT_EQ(grabber.asked[0].y, 50);
      EXPECT_EQ(sample->picture.width, 800u);
      EXPECT_EQ(sample->picture.height, 600u);
      EXPECT_EQ(sample->thumbnail, std::vector<std::uint8_t>(576, 255));
    }
  }
}

// With the watch's hold, the meeting window's own contents are asked for (the
// window checked in front, the region in screen pixels as before); without
// one, the screen's.
TEST(MeetingWindowLook, ReadsTheMeetingWindowsOwnContentsThroughTheWatchsHold) {
  const std::vector<Monitor> monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  for (const bool held : {true, false}) {
    ScriptedWindows windows;
    windows.front = platform::ForegroundWindow{7, "Zoom Meeting", "zoom", false, {100, 50, 800, 600}};
    ScriptedGrabber grabber(windows);
    platform::WindowHold hold;
    const auto sample = slides::find_meeting_window(
        CallApp::zoom, std::nullopt, slides::SamplerNeeds{windows, grabber, monitors, held ? &hold : nullptr});
    ASSERT_TRUE(sample) << held;
    ASSERT_EQ(grabber.own.size(), held ? 1u : 0u);
    if (held) {
      EXPECT_EQ(grabber.own[0].first, 7u);
      EXPECT_EQ(grabber.own[0].second, &hold);
    }
    ASSERT_EQ(grabber.asked.size(), 1u) << held;
    EXPECT_EQ(grabber.asked[0].x, 100);
    EXPECT_EQ(grabber.asked[0].y, 50);
    EXPECT_EQ(sample->picture.width, 800u);
    EXPECT_EQ(sample->picture.height, 600u);
  }
}

}  // namespace
}  // namespace tessaril::test
