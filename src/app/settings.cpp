#include "app/settings.h"

#include "app/record_json.h"
#include "build_config.h"
#include "runtime/log.h"

#include <array>

namespace tessaril::app::settings {
namespace {

using json::Json;

constexpr std::array<std::string_view, key_count> keys{
    "auto_record",       "watch",      "app_origin",       "launch_at_login",
    "start_after_seconds", "end_after_seconds", "quiet_end_minutes", "language",
    "live_transcript",   "notify_recording_started", "notify_report_ready", "shortcut_enabled",
    "microphone",        "exceptions", "send_logs",        "auto_update",
    "notetaker_bar",     "lobby_audio", "live_coaching",   "resume_work"};

// Visits every member of the record with its number, in key order.
template <typename Record, typename Fn>
void each_member(Record& s, Fn&& fn) {
  fn(0, s.auto_record);
  fn(1, s.watch);
  fn(2, s.app_origin);
  fn(3, s.launch_at_login);
  fn(4, s.start_after_seconds);
  fn(5, s.end_after_seconds);
  fn(6, s.quiet_end_minutes);
  fn(7, s.language);
  fn(8, s.live_transcript);
  fn(9, s.notify_recording_started);
  fn(10, s.notify_report_ready);
  fn(11, s.shortcut_enabled);
  fn(12, s.microphone);
  fn(13, s.exceptions);
  fn(14, s.send_logs);
  fn(15, s.auto_update);
  fn(16, s.notetaker_bar);
  fn(17, s.lobby_audio);
  fn(18, s.live_coaching);
  fn(19, s.resume_work);
}

}  // namespace

Settings default_settings() {
  Settings s;
  s.app_origin = build::portal_origin;
  return s;
}

std::size_t settings_field_index(std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return key_count;
}

runtime::Result<Settings> settings_from_json(const Json& value) {
  Settings s = default_settings();
  auto read = [&](std::size_t index, const Json& member) {
    runtime::Result<> status;
    each_member(s, [&](std::size_t i, auto& field) {
      if (i == index) status = record_json::read_into(field, member);
    });
    return status;
  };
  auto present = record_json::read_members(value, keys, {}, read);
  if (!present) return tl::unexpected(std::move(present.error()));
  return s;
}

runtime::Result<Settings> read_settings(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return tl::unexpected(std::move(value.error()));
  return settings_from_json(*value);
}

Json settings_json(const Settings& record) {
  Json out = Json::object();
  each_member(record, [&](std::size_t i, const auto& field) { out[std::string(keys[i])] = field; });
  return out;
}

void write_settings_json(const Settings& record, std::string& out) {
  out += json::dump_compact(settings_json(record));
}

std::string settings_file_text(const Settings& record) { return json::dump_pretty(settings_json(record)); }

Settings load_settings(const std::filesystem::path& folder) {
  auto text = files::read_file(folder / file_name);
  if (!text) return default_settings();
  auto record = read_settings(*text);
  return record ? std::move(*record) : default_settings();
}

Settings snapshot(const SettingsStore& store) { return store.snapshot(); }

void save_settings(SettingsStore& store, const SettingsCopy& copy) {
  auto saved = store.write(settings_file_text(copy.record), copy.sequence);
  if (!saved) log::get("settings")->warn("settings not saved to {}: {}", store.path().string(), saved.error());
}

void emit_settings_changed(PageEvents& events, const Settings& record) {
  std::string payload;
  write_settings_json(record, payload);
  events.emit_to_all("settings-changed", std::move(payload));
}

}  // namespace tessaril::app::settings
