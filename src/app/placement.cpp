#include "app/placement.h"

#include "app/record_json.h"
#include "runtime/log.h"

#include <array>
#include <cmath>

namespace tessaril::app {
namespace {
constexpr std::array<std::string_view, 6> keys{"x", "y", "width", "height", "maximized", "scale"};
}

PlacementStore::PlacementStore(std::filesystem::path path, std::optional<Placement> initial)
    : record_(initial), writer_(std::move(path)) {}

std::optional<Placement> PlacementStore::current() const {
  std::lock_guard lock(record_mutex_);
  return record_;
}

void PlacementStore::remember(const Placement& placement) {
  std::lock_guard lock(record_mutex_);
  record_ = placement;
  changed_ = true;
}

namespace placement {

bool is_plausible(const Placement& p) {
  for (double v : {p.x, p.y, p.width, p.height, p.scale})
    if (!std::isfinite(v)) return false;
  return p.width >= 1 && p.height >= 1 && p.scale >= 0.25 && p.scale <= 8;
}

runtime::Result<Placement> read_placement(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return tl::unexpected(std::move(value.error()));
  Placement p;
  auto present = record_json::read_members(*value, keys, {}, [&](std::size_t i, const json::Json& v) {
    switch (i) {
      case 0: return record_json::read_into(p.x, v);
      case 1: return record_json::read_into(p.y, v);
      case 2: return record_json::read_into(p.width, v);
      case 3: return record_json::read_into(p.height, v);
      case 4: return record_json::read_into(p.maximized, v);
      default: return record_json::read_into(p.scale, v);
    }
  });
  if (!present) return tl::unexpected(std::move(present.error()));
  if (auto key = record_json::first_missing(*present, keys, {0, 1, 2, 3, 4, 5}))
    return tl::unexpected(std::string(*key) + " is missing");
  return p;
}

json::Json placement_json(const Placement& p) {
  json::Json out = json::Json::object();
  out["x"] = p.x;
  out["y"] = p.y;
  out["width"] = p.width;
  out["height"] = p.height;
  out["maximized"] = p.maximized;
  out["scale"] = p.scale;
  return out;
}

std::string placement_file_text(const Placement& p) { return json::dump_pretty(placement_json(p)); }

std::optional<Placement> load_placement(const std::filesystem::path& folder) {
  auto text = files::read_file(folder / file_name);
  if (!text) return std::nullopt;
  auto p = read_placement(*text);
  if (!p || !is_plausible(*p)) return std::nullopt;
  return *p;
}

}  // namespace placement

void save_placement(PlacementStore& store) {
  std::lock_guard saving(store.save_mutex_);
  std::optional<Placement> copy;
  {
    std::lock_guard lock(store.record_mutex_);
    if (!store.changed_) return;
    store.changed_ = false;
    copy = store.record_;
  }
  if (!copy) return;
  auto saved = store.writer_.save(placement::placement_file_text(*copy));
  if (saved) return;
  log::get("placement")->warn("where the window was left was not saved: {}", saved.error());
  std::lock_guard lock(store.record_mutex_);
  store.changed_ = true;
}

}  // namespace tessaril::app
