#pragma once
// The user's settings: the record with its keys and defaults, its JSON reader
// and writers, settings.json, and the store that holds the live record.
#include "app/page_events.h"
#include "app/record_store.h"
#include "runtime/json_fwd.h"
#include "runtime/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::app {

struct Settings {
  bool auto_record = true;                                              // record a detected call without a press
  std::vector<std::string> watch{"teams", "zoom", "meet", "webex"};     // call application keys watched for
  std::string app_origin;                                               // portal address; default: the built-in origin
  bool launch_at_login = false;                                         // start with the desktop session
  std::uint64_t start_after_seconds = 3;                                // before a detected call records by itself
  std::uint64_t end_after_seconds = 15;                                 // a call gone this long ends its recording
  std::uint64_t quiet_end_minutes = 5;                                  // silence that ends a recording; 0: never
  std::string language;                                                 // transcription language code; "": no choice
  bool live_transcript = true;
  bool notify_recording_started = true;
  bool notify_report_ready = true;
  bool shortcut_enabled = true;
  std::string microphone;                                               // by name; "": the system default
  std::vector<std::string> exceptions;                                  // calls kept out of automatic recording
  bool send_logs = true;
  bool auto_update = true;
  bool notetaker_bar = true;
  bool lobby_audio = true;
  bool live_coaching = true;
  bool resume_work = false;                                             // offer the "Back to your work" card

  bool operator==(const Settings&) const = default;
};

using SettingsStore = RecordStore<Settings>;
using SettingsCopy = RecordCopy<Settings>;

namespace settings {

inline constexpr std::size_t key_count = 20;  // the number of any key the record does not have
inline constexpr const char* file_name = "settings.json";

Settings default_settings();

// The key's number 0-19 in record order (exact, case-sensitive), or 20.
std::size_t settings_field_index(std::string_view key);

// Reads a record: defaults for missing keys, unknown keys skipped; a wrong
// type, a null, a key given twice or trailing text make it an error.
runtime::Result<Settings> read_settings(std::string_view text);
runtime::Result<Settings> settings_from_json(const json::Json& value);

json::Json settings_json(const Settings& record);
// Appends the compact form (pages and page commands).
void write_settings_json(const Settings& record, std::string& out);
// settings.json: two-space indent, no final line break.
std::string settings_file_text(const Settings& record);

// settings.json of the folder, or the defaults when it is missing or unusable (silently).
Settings load_settings(const std::filesystem::path& folder);

Settings snapshot(const SettingsStore& store);
// Writes the copy to settings.json; a failure is logged and the record in memory stays.
void save_settings(SettingsStore& store, const SettingsCopy& copy);
// Sends "settings-changed" with the compact form of the record to every page.
void emit_settings_changed(PageEvents& events, const Settings& record);

}  // namespace settings
}  // namespace tessaril::app
