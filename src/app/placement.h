#pragma once
// Where the main window was left: window.json, its record and the store that
// holds it while the program runs.
#include "runtime/file_writer.h"
#include "runtime/json_fwd.h"
#include "runtime/result.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::app {

struct Placement {
  double x = 0;       // left edge, logical pixels
  double y = 0;       // top edge, logical pixels
  double width = 0;   // logical pixels; while maximized, the restored window's size
  double height = 0;  // logical pixels
  bool maximized = false;
  double scale = 1;  // display scale of the window's monitor when taken
  bool operator==(const Placement&) const = default;
};

// The file's path, the optional placement with its changed flag under the
// record mutex, and the save mutex that keeps two saves from overlapping.
class PlacementStore {
 public:
  PlacementStore(std::filesystem::path path, std::optional<Placement> initial);
  const std::filesystem::path& path() const { return writer_.path(); }

  std::optional<Placement> current() const;
  // Records a new placement and marks it changed (the main window's move and resize handling).
  void remember(const Placement& placement);

  files::FileWriter& writer() { return writer_; }  // for tests of the save steps

 private:
  friend void save_placement(PlacementStore& store);
  std::mutex save_mutex_;
  mutable std::mutex record_mutex_;
  std::optional<Placement> record_;
  bool changed_ = false;
  files::FileWriter writer_;
};

namespace placement {

inline constexpr const char* file_name = "window.json";

// All five numbers finite, width and height at least 1, scale from 0.25 to 8.
bool is_plausible(const Placement& placement);

// All six keys required (unknown keys skipped); no plausibility check.
runtime::Result<Placement> read_placement(std::string_view text);
json::Json placement_json(const Placement& placement);
// window.json: two-space indent, whole numbers with ".0", no final line break.
std::string placement_file_text(const Placement& placement);

// window.json of the folder when it is readable and plausible; otherwise none (silently).
std::optional<Placement> load_placement(const std::filesystem::path& folder);

}  // namespace placement

// Writes the placement when it changed since the last successful save; a
// failure is logged and leaves it marked changed.
void save_placement(PlacementStore& store);

}  // namespace tessaril::app
