#include "app/placement.h"

#include "runtime/file_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tessaril;
using app::Placement;
using test::put_file;
using test::TempDir;
namespace fs = std::filesystem;

namespace {
const Placement sample{120, 80.5, 1280, 720, false, 1.25};
}

TEST(Placement, TheFileWritesWholeNumbersWithAFraction) {
  EXPECT_EQ(app::placement::placement_file_text(sample),
            "{\n"
            "  \"x\": 120.0,\n"
            "  \"y\": 80.5,\n"
            "  \"width\": 1280.0,\n"
            "  \"height\": 720.0,\n"
            "  \"maximized\": false,\n"
            "  \"scale\": 1.25\n"
            "}");
}

TEST(Placement, ASaveGoesThroughTheTemporaryFileAndARename) {
  TempDir dir("placement-save");
  const auto path = dir / "window.json";
  put_file(path, "old");
  app::PlacementStore store(path, std::nullopt);
  std::vector<std::string> seen;
  store.writer().set_step_hook([&](files::SaveStep step) {
    const bool tmp = fs::exists(dir / "window.json.tmp");
    const auto file = files::read_file(path);
    seen.push_back(std::to_string(static_cast<int>(step)) + (tmp ? " tmp" : "") + " " + file.value_or("-"));
  });
  store.remember(sample);
  app::save_placement(store);
  const auto text = app::placement::placement_file_text(sample);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 tmp old", "1 tmp old", "2 tmp old", "3 " + text}));
  EXPECT_EQ(app::placement::load_placement(dir.path()), sample);
}

TEST(Placement, OnlyAChangedPlacementIsWritten) {
  TempDir dir("placement-changed");
  int renames = 0;
  app::PlacementStore store(dir / "window.json", sample);  // read at start: not changed
  store.writer().set_step_hook([&](files::SaveStep s) { renames += s == files::SaveStep::renamed; });
  app::save_placement(store);
  EXPECT_EQ(renames, 0);
  store.remember(sample);
  app::save_placement(store);
  app::save_placement(store);
  EXPECT_EQ(renames, 1);

  app::PlacementStore empty(dir / "empty" / "window.json", std::nullopt);
  app::save_placement(empty);
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(Placement, AFailedSaveWarnsAndTheNextSaveTriesAgain) {
  TempDir dir("placement-fail");
  put_file(dir / "data", "a file where the folder should be");
  app::PlacementStore store(dir / "data" / "window.json", std::nullopt);
  store.remember(sample);
  test::LogCapture log;
  app::save_placement(store);
  app::save_placement(store);
  int warnings = 0;
  for (const auto& line : log.lines())
    warnings += line.target == "tessaril_desktop_lib::placement" && line.level == "warning" &&
                line.text.rfind("where the window was left was not saved: ", 0) == 0;
  EXPECT_EQ(warnings, 2);

  fs::remove(dir / "data");
  app::save_placement(store);
  EXPECT_EQ(app::placement::load_placement(dir / "data"), sample);
}

TEST(Placement, OnlyAPlausiblePlacementIsRead) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<Placement> expected;
  };
  const std::vector<Case> cases = {
      {"whole numbers", R"({"x": -40, "y": 0, "width": 1, "height": 1, "maximized": true, "scale": 0.25})",
       Placement{-40, 0, 1, 1, true, 0.25}},
      {"the largest scale", R"({"x": 1, "y": 2, "width": 800, "height": 600, "maximized": false, "scale": 8})",
       Placement{1, 2, 800, 600, false, 8}},
      {"an extra key", R"({"monitor": "HDMI-1", "x": 1, "y": 2, "width": 800, "height": 600, "maximized": false, "scale": 1})",
       Placement{1, 2, 800, 600, false, 1}},
      {"width under 1", R"({"x": 1, "y": 2, "width": 0.5, "height": 600, "maximized": false, "scale": 1})", std::nullopt},
      {"height 0", R"({"x": 1, "y": 2, "width": 800, "height": 0, "maximized": false, "scale": 1})", std::nullopt},
      {"scale 9", R"({"x": 1, "y": 2, "width": 800, "height": 600, "maximized": false, "scale": 9})", std::nullopt},
      {"scale under 0.25", R"({"x": 1, "y": 2, "width": 800, "height": 600, "maximized": false, "scale": 0.249})",
       std::nullopt},
      {"no scale", R"({"x": 1, "y": 2, "width": 800, "height": 600, "maximized": false})", std::nullopt},
      {"a null number", R"({"x": null, "y": 2, "width": 800, "height": 600, "maximized": false, "scale": 1})",
       std::nullopt},
      {"maximized as a number", R"({"x": 1, "y": 2, "width": 800, "height": 600, "maximized": 0, "scale": 1})",
       std::nullopt},
      {"a key given twice", R"({"x": 1, "x": 1, "y": 2, "width": 800, "height": 600, "maximized": false, "scale": 1})",
       std::nullopt},
      {"trailing text", R"({"x": 1, "y": 2, "width": 800, "height": 600, "maximized": false, "scale": 1},)",
       std::nullopt},
      {"an array", R"([1, 2, 800, 600, false, 1])", std::nullopt},
      {"a huge number", R"({"x": 1e999, "y": 2, "width": 800, "height": 600, "maximized": false, "scale": 1})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir("placement-read");
    put_file(dir / "window.json", c.file);
    EXPECT_EQ(app::placement::load_placement(dir.path()), c.expected) << c.name;
  }
}

TEST(Placement, PlausibleMeansFiniteWithAUsableSizeAndScale) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(app::placement::is_plausible(sample));
  EXPECT_FALSE(app::placement::is_plausible({nan, 0, 800, 600, false, 1}));
  EXPECT_FALSE(app::placement::is_plausible({0, -inf, 800, 600, false, 1}));
  EXPECT_FALSE(app::placement::is_plausible({0, 0, inf, 600, false, 1}));
  EXPECT_FALSE(app::placement::is_plausible({0, 0, 800, 600, false, nan}));
  EXPECT_FALSE(app::placement::is_plausible({0, 0, 800, 0.999, false, 1}));
}
