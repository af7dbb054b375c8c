#pragma once
// The status snapshot: what the program is doing at any moment, as the pages,
// the tray and the floating bar see it. It lives under the status mutex of the
// application state; readers copy it and write the copy out.
#include "app/shortcut_status.h"
#include "app/status_types.h"
#include "detect/call.h"
#include "app/model_status.h"
#include "app/update_records.h"
#include "runtime/json_fwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::app {

enum class LiveState { on, off, waiting, after_call, used_up };
std::string_view live_state_name(LiveState state);  // "on", "off", "waiting", "after_call", "used_up"

enum class NoticeKind { info, warn, error };

// A text for the pages.
struct Notice {
  NoticeKind kind = NoticeKind::info;
  std::string text;
  bool bar = false;  // also for the floating bar
  bool operator==(const Notice&) const = default;
};

// Why a recording waits.
struct WaitingInfo {
  std::string code;     // "notetaker_recording", "notetaker_joining", "meeting_in_progress" ...
  std::string message;  // the sentence shown to the user
  std::uint64_t retry_in = 0;
  std::optional<std::string> notetaker_session;
  bool listening = false;
  bool operator==(const WaitingInfo&) const = default;
};

// The account's notetaker session for this meeting.
struct NotetakerInfo {
  std::string session;
  std::optional<std::int64_t> since;  // ms since the Unix epoch
  std::optional<std::string> title;
  bool operator==(const NotetakerInfo&) const = default;
};

struct Levels {
  float mic = 0;      // latest microphone peak, 0 to 1
  float meeting = 0;  // latest call-audio peak, 0 to 1
  bool operator==(const Levels&) const = default;
};

struct DesktopState {
  app::RecorderPhase phase = app::RecorderPhase::idle;
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> account_language;
  bool auto_record = true;
  std::vector<detect::DetectedCall> calls;
  std::optional<detect::CallApp> app;
  std::optional<std::string> via;
  std::optional<std::string> title;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> started_at;  // ms since the Unix epoch
  std::optional<std::uint64_t> starts_in;  // whole seconds
  std::optional<std::uint64_t> ends_in;    // whole seconds
  std::optional<app::StreamState> stream;
  Levels levels;
  std::vector<std::string> lines;  // the last transcript lines, oldest first, at most 6
  LiveState live = LiveState::off;
  std::optional<std::uint64_t> live_remaining;  // seconds
  bool live_local = false;
  ModelStatus models;
  std::optional<Notice> notice;
  bool after_call = false;
  std::optional<std::string> last_report_url;
  bool held = false;
  bool paused = false;
  bool muted = false;
  std::optional<WaitingInfo> waiting;
  std::optional<update::UpdateOffer> update;
  update::UpdateDownload download;
  bool auto_update = true;
  std::optional<std::int64_t> update_pressed;
  ShortcutStatus shortcut = ShortcutStatus::off;
  ShortcutStatus capture_key = ShortcutStatus::off;
  bool notetaker_bar = true;
  bool live_coaching = true;
  std::optional<NotetakerInfo> notetaker;
  std::optional<std::string> stop_armed;
  std::optional<std::string> mic;
  std::string platform;
  std::string version;
  std::string origin;

  bool operator==(const DesktopState&) const = default;
};

inline constexpr std::size_t max_status_lines = 6;
inline constexpr const char* platform_name = "linux";  // the platform layer this build runs on

// The snapshot of a new application state: idle, nothing found, the built-in
// portal origin, this platform and this version.
DesktopState initial_desktop_state();

// The floating bar is in use: a recording is starting, on or being saved, or
// the account's notetaker records a call here and its bar is wanted.
bool bar_in_use(const DesktopState& state);
// The meeting the status is about: the session while a recording is on, the
// notetaker's session otherwise; none when neither is known.
std::optional<std::string> meeting_of_status(const DesktopState& state);

// Appends a transcript line, dropping the oldest beyond six.
void push_status_line(DesktopState& state, std::string line);

json::Json desktop_state_json(const DesktopState& state);
// One detected call as the pages get it: {"app", "via", "browser"}, the
// browser left out (not null) when there is none; the Meet code never.
json::Json detected_call_json(const detect::DetectedCall& call);
// Appends the compact JSON ("recorder-state" and get_state carry the same bytes).
void write_desktop_state_json(const DesktopState& state, std::string& out);

}  // namespace tessaril::app
