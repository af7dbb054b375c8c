#pragma once
// What the program remembers between runs besides its settings: state.json,
// its record and the store that holds the live record, and the operations
// that change it.
#include "app/notifier.h"
#include "app/record_store.h"
#include "app/settings.h"
#include "runtime/clock.h"
#include "runtime/json_fwd.h"
#include "runtime/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::app {

class AppState;

// A meeting whose end the service has not yet been told.
struct PendingEnd {
  std::string session_id;
  std::string origin;      // the portal origin the meeting belongs to
  std::int64_t since = 0;  // first attempt, ms since the Unix epoch
  bool operator==(const PendingEnd&) const = default;
};

// The call being recorded now.
struct ActiveCall {
  std::string session_id;
  std::string origin;                    // the portal origin at the time of the refresh
  std::string app;                       // the call application key
  std::optional<std::string> meet_code;
  std::optional<std::string> browser;
  std::string call_started_at;           // RFC 3339, UTC, whole seconds, ending in Z
  std::int64_t seen_at = 0;              // last refresh, ms since the Unix epoch
  bool operator==(const ActiveCall&) const = default;
};

// An update being installed, read at the next start.
struct UpdateFrom {
  std::string version;  // the version that ran when the install began
  std::string to;       // the version being installed
  bool after_call = false;
  bool operator==(const UpdateFrom&) const = default;
};

struct LocalState {
  std::optional<std::string> held_app;  // call application key left alone until its call is over
  std::vector<PendingEnd> pending_ends;
  bool note_seen = false;
  std::optional<ActiveCall> active_call;
  std::optional<std::string> notified_version;
  std::vector<std::string> toasted_reports;  // newest 50 kept
  std::optional<UpdateFrom> update_from;
  bool operator==(const LocalState&) const = default;
};

using LocalStateStore = RecordStore<LocalState>;
using LocalStateCopy = RecordCopy<LocalState>;

namespace local_state {

inline constexpr const char* file_name = "state.json";
inline constexpr std::size_t max_pending_ends = 20;
inline constexpr std::int64_t pending_end_lifetime_ms = 172'800'000;  // 48 hours
inline constexpr std::chrono::seconds active_call_refresh{60};

// Reads the object form or the array form of the record (values in key order).
runtime::Result<LocalState> read_local_state(std::string_view text);
json::Json local_state_json(const LocalState& record);
// state.json: two-space indent, no final line break.
std::string local_state_file_text(const LocalState& record);
void write_local_state_json(const LocalState& record, std::string& out);

// state.json of the folder, or the empty state when it is missing or unusable (silently).
LocalState load_local_state(const std::filesystem::path& folder);

LocalState snapshot(const LocalStateStore& store);
// Writes the copy to state.json by the store's save runner (the program's
// writes on the blocking pool, so no task waits for the disk); a failure is
// logged and the record in memory stays.
void save_local_state(LocalStateStore& store, const LocalStateCopy& copy);
// Changes the record under the write lock, then saves the copy taken under it.
template <typename Fn>
LocalStateCopy change_and_save(LocalStateStore& store, Fn&& fn) {
  auto copy = store.change(std::forward<Fn>(fn));
  save_local_state(store, copy);
  return copy;
}

// Drops an entry of the same session, appends the new one, keeps the newest 20.
void put_pending_end(std::vector<PendingEnd>& list, PendingEnd entry);
// Drops entries 48 hours old or older; an entry from the future stays.
void prune_old_entries(std::vector<PendingEnd>& list, std::int64_t now_ms);
// Records a pending end with `since` now, saves, and gives the copy saved.
LocalStateCopy add_pending_end(LocalStateStore& store, std::string session_id, std::string origin,
                               const runtime::Clock& clock);

// What the active-call refresh reads of the recorder's running session.
struct RecordedCall {
  std::string app;  // the call application key
  std::optional<std::string> meet_code;
  std::optional<std::string> browser;
  runtime::WallTime started_at;
};
struct RunningSession {
  std::string session_id;
  std::optional<RecordedCall> call;          // none: the session records no detected call
  runtime::MonoTime active_call_saved_at{};  // updated by the refresh
};

enum class ActiveCallRefresh { no_session, too_soon, unchanged, written };

// Refreshes `active_call` from the running session (none: nothing runs) at most
// once every 60 s unless forced.
ActiveCallRefresh set_active_call(LocalStateStore& store, const SettingsStore& settings, RunningSession* session,
                                  bool force, const runtime::Clock& clock);

// Whether the offered version is the one the update code sent to the download page.
using IsWebsiteFallbackVersion = std::function<bool(const std::string& version)>;

// Announces an offered update once per version, never while a session runs.
// Gives whether it announced.
bool notify_update_once(AppState& app, bool session_runs, const IsWebsiteFallbackVersion& is_website_fallback,
                        Notifier& notifier);

}  // namespace local_state
}  // namespace tessaril::app
