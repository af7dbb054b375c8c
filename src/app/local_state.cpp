#include "app/local_state.h"

#include "app/app_state.h"
#include "app/record_json.h"
#include "runtime/log.h"
#include "runtime/time_text.h"
#include "url/portal_origin.h"

#include <algorithm>
#include <array>

namespace tessaril::app::local_state {
namespace {

using json::Json;
using record_json::or_null;
using record_json::read_into;
using record_json::read_members;

constexpr std::array<std::string_view, 7> state_keys{"held_app",         "pending_ends",    "note_seen",
                                                     "active_call",      "notified_version", "toasted_reports",
                                                     "update_from"};
constexpr std::array<std::string_view, 3> pending_keys{"session_id", "origin", "since"};
constexpr std::array<std::string_view, 7> call_keys{"session_id", "origin",          "app",    "meet_code",
                                                    "browser",    "call_started_at", "seen_at"};
constexpr std::array<std::string_view, 3> update_keys{"version", "to", "after_call"};

runtime::Result<> missing(std::string_view key) { return tl::unexpected(std::string(key) + " is missing"); }

runtime::Result<> read_into(PendingEnd& out, const Json& value) {
  auto present = read_members(value, pending_keys, {3, 3}, [&](std::size_t i, const Json& v) -> runtime::Result<> {
    switch (i) {
      case 0: return read_into(out.session_id, v);
      case 1: return read_into(out.origin, v);
      default: return read_into(out.since, v);
    }
  });
  if (!present) return tl::unexpected(std::move(present.error()));
  if (auto key = record_json::first_missing(*present, pending_keys, {0, 1, 2})) return missing(*key);
  return {};
}

runtime::Result<> read_into(ActiveCall& out, const Json& value) {
  auto present = read_members(value, call_keys, {7, 7}, [&](std::size_t i, const Json& v) -> runtime::Result<> {
    switch (i) {
      case 0: return read_into(out.session_id, v);
      case 1: return read_into(out.origin, v);
      case 2: return read_into(out.app, v);
      case 3: return read_into(out.meet_code, v);
      case 4: return read_into(out.browser, v);
      case 5: return read_into(out.call_started_at, v);
      default: return read_into(out.seen_at, v);
    }
  });
  if (!present) return tl::unexpected(std::move(present.error()));
  if (auto key = record_json::first_missing(*present, call_keys, {0, 1, 2, 5, 6})) return missing(*key);
  return {};
}

runtime::Result<> read_into(UpdateFrom& out, const Json& value) {
  auto present = read_members(value, update_keys, {0, 3}, [&](std::size_t i, const Json& v) -> runtime::Result<> {
    switch (i) {
      case 0: return read_into(out.version, v);
      case 1: return read_into(out.to, v);
      default: return read_into(out.after_call, v);
    }
  });
  if (!present) return tl::unexpected(std::move(present.error()));
  return {};
}

template <typename T>
runtime::Result<> read_into(std::optional<T>& out, const Json& value) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T record;
  if (auto ok = read_into(record, value); !ok) return ok;
  out = std::move(record);
  return {};
}

runtime::Result<> read_into(std::vector<PendingEnd>& out, const Json& value) {
  if (!value.is_array()) return tl::unexpected(std::string("a list is wanted, not ") + value.type_name());
  out.clear();
  for (const auto& item : value) {
    PendingEnd entry;
    if (auto ok = read_into(entry, item); !ok) return ok;
    out.push_back(std::move(entry));
  }
  return {};
}

Json pending_end_json(const PendingEnd& e) {
  Json out = Json::object();
  out["session_id"] = e.session_id;
  out["origin"] = e.origin;
  out["since"] = e.since;
  return out;
}

Json active_call_json(const ActiveCall& c) {
  Json out = Json::object();
  out["session_id"] = c.session_id;
  out["origin"] = c.origin;
  out["app"] = c.app;
  out["meet_code"] = or_null(c.meet_code);
  out["browser"] = or_null(c.browser);
  out["call_started_at"] = c.call_started_at;
  out["seen_at"] = c.seen_at;
  return out;
}

Json update_from_json(const UpdateFrom& u) {
  Json out = Json::object();
  out["version"] = u.version;
  out["to"] = u.to;
  out["after_call"] = u.after_call;
  return out;
}

}  // namespace

runtime::Result<LocalState> read_local_state(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return tl::unexpected(std::move(value.error()));
  LocalState s;
  auto present = read_members(*value, state_keys, {0, 7}, [&](std::size_t i, const Json& v) -> runtime::Result<> {
    switch (i) {
      case 0: return read_into(s.held_app, v);
      case 1: return read_into(s.pending_ends, v);
      case 2: return read_into(s.note_seen, v);
      case 3: return read_into(s.active_call, v);
      case 4: return read_into(s.notified_version, v);
      case 5: return read_into(s.toasted_reports, v);
      default: return read_into(s.update_from, v);
    }
  });
  if (!present) return tl::unexpected(std::move(present.error()));
  return s;
}

Json local_state_json(const LocalState& s) {
  Json out = Json::object();
  out["held_app"] = or_null(s.held_app);
  Json ends = Json::array();
  for (const auto& e : s.pending_ends) ends.push_back(pending_end_json(e));
  out["pending_ends"] = std::move(ends);
  out["note_seen"] = s.note_seen;
  out["active_call"] = s.active_call ? active_call_json(*s.active_call) : Json(nullptr);
  out["notified_version"] = or_null(s.notified_version);
  out["toasted_reports"] = s.toasted_reports;
  out["update_from"] = s.update_from ? update_from_json(*s.update_from) : Json(nullptr);
  return out;
}

std::string local_state_file_text(const LocalState& record) { return json::dump_pretty(local_state_json(record)); }

void write_local_state_json(const LocalState& record, std::string& out) { out += local_state_file_text(record); }

LocalState load_local_state(const std::filesystem::path& folder) {
  auto text = files::read_file(folder / file_name);
  if (!text) return {};
  auto record = read_local_state(*text);
  return record ? std::move(*record) : LocalState{};
}

LocalState snapshot(const LocalStateStore& store) { return store.snapshot(); }

void save_local_state(LocalStateStore& store, const LocalStateCopy& copy) {
  store.write_soon(local_state_file_text(copy.record), copy.sequence, [path = store.path()](const std::string& error) {
    log::get("local_state")->warn("app state not saved to {}: {}", path.string(), error);
  });
}

void put_pending_end(std::vector<PendingEnd>& list, PendingEnd entry) {
  std::erase_if(list, [&](const PendingEnd& e) { return e.session_id == entry.session_id; });
  list.push_back(std::move(entry));
  if (list.size() > max_pending_ends) list.erase(list.begin(), list.end() - max_pending_ends);
}

void prune_old_entries(std::vector<PendingEnd>& list, std::int64_t now_ms) {
  // Written as a comparison rather than a difference, which could overflow for a far-off `since`.
  std::erase_if(list, [&](const PendingEnd& e) {
    return e.since <= now_ms && static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(e.since) >=
                                    static_cast<std::uint64_t>(pending_end_lifetime_ms);
  });
}

LocalStateCopy add_pending_end(LocalStateStore& store, std::string session_id, std::string origin,
                               const runtime::Clock& clock) {
  PendingEnd entry{std::move(session_id), std::move(origin), timefmt::unix_ms(clock.wall_now())};
  return change_and_save(store, [&](LocalState& s) { put_pending_end(s.pending_ends, std::move(entry)); });
}

ActiveCallRefresh set_active_call(LocalStateStore& store, const SettingsStore& settings, RunningSession* session,
                                  bool force, const runtime::Clock& clock) {
  const std::string origin = url::portal_origin(settings.snapshot().app_origin);
  if (!session) return ActiveCallRefresh::no_session;
  const auto now = clock.now();
  if (!force && std::chrono::duration_cast<std::chrono::seconds>(now - session->active_call_saved_at) <
                    active_call_refresh)
    return ActiveCallRefresh::too_soon;
  session->active_call_saved_at = now;

  std::optional<ActiveCall> call;
  if (!session->call) {
    if (!store.snapshot().active_call) return ActiveCallRefresh::unchanged;
  } else {
    const RecordedCall& c = *session->call;
    call = ActiveCall{session->session_id, origin, c.app, c.meet_code, c.browser,
                      timefmt::rfc3339_utc(c.started_at), timefmt::unix_ms(clock.wall_now())};
  }
  change_and_save(store, [&](LocalState& s) { s.active_call = std::move(call); });
  return ActiveCallRefresh::written;
}

bool notify_update_once(AppState& app, bool session_runs, const IsWebsiteFallbackVersion& is_website_fallback,
                        Notifier& notifier) {
  auto [offered, phase] = app.status.with([](const DesktopState& s) {
    return std::pair{s.update ? std::optional(s.update->version) : std::nullopt, s.phase};
  });
  if (!offered) return false;
  using app::RecorderPhase;
  if (phase != RecorderPhase::idle && phase != RecorderPhase::detected && phase != RecorderPhase::waiting)
    return false;
  if (session_runs) return false;
  if (settings::snapshot(app.settings).auto_update && !(is_website_fallback && is_website_fallback(*offered)))
    return false;
  if (snapshot(app.local_state).notified_version == offered) return false;
  notifier.show_notification("Tessaril update",
                             "Tessaril " + *offered + " is ready to download. Open Tessaril to update.");
  change_and_save(app.local_state, [&](LocalState& s) { s.notified_version = *offered; });
  return true;
}

}  // namespace tessaril::app::local_state
