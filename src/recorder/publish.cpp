// Status publishing: one snapshot, then the capture shortcut, the tray, the
// floating bar and the portal's recording event when their inputs changed,
// and "recorder-state" every time.
#include "app/settings.h"
#include "recorder/recorder.h"
#include "runtime/json.h"

#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;
using app::DesktopState;

bool capture_key_wanted(const DesktopState& s, bool shortcut_enabled) {
  switch (s.phase) {
    case RecorderPhase::starting:
    case RecorderPhase::stopping: return false;
    case RecorderPhase::recording: return shortcut_enabled && s.session_id.has_value();
    default: return shortcut_enabled && s.notetaker.has_value();
  }
}

// Whether the bar counts as dismissed for this meeting; binds a dismissal made
// before the meeting had an id to the id.
bool take_dismissal(app::ProcessWide& process, const std::optional<std::string>& meeting_id) {
  return process.bar_dismissal.with([&](app::BarDismissal& d) {
    if (std::holds_alternative<app::bar_dismissal::DismissedUnknown>(d)) {
      if (meeting_id) d = app::bar_dismissal::DismissedFor{*meeting_id};
      return true;
    }
    if (auto* f = std::get_if<app::bar_dismissal::DismissedFor>(&d)) return meeting_id && f->meeting_id == *meeting_id;
    return false;
  });
}

std::string recording_event_script(const DesktopState& s) {
  json::Json detail = json::Json::object();
  detail["recording"] = recording_is_on(s.phase);
  detail["session_id"] = s.session_id ? json::Json(*s.session_id) : json::Json(nullptr);
  detail["started_at"] = s.started_at ? json::Json(*s.started_at) : json::Json(nullptr);
  return "window.dispatchEvent(new CustomEvent('tessaril-desktop-recording', { detail: " +
         json::dump_compact(detail) + " }))";
}

void apply_bar(RecorderCore& core, const BarKey& key) {
  auto& process = core.app.process;
  const bool exists = core.app.shell.has_window("bar");
  if (key.bar) {
    const bool dismissed = take_dismissal(process, key.meeting_id);
    if (dismissed && exists) core.app.bar.close_bar();
    if (!dismissed && !exists) core.app.bar.open_bar();
    return;
  }
  process.bar_dismissal.with([](app::BarDismissal& d) {
    if (std::holds_alternative<app::bar_dismissal::DismissedUnknown>(d)) d = app::bar_dismissal::NotDismissed{};
  });
  if (exists) core.app.bar.close_bar_later();
}

}  // namespace

std::optional<std::string> meeting_id_of_status(const DesktopState& s) {
  if (recording_is_on(s.phase)) return s.session_id;
  if (s.notetaker) return s.notetaker->session;
  return std::nullopt;
}

bool bar_wanted(const DesktopState& s) {
  return recording_is_on(s.phase) || (s.notetaker_bar && s.notetaker.has_value());
}

bool same_call(const app::ActiveCall& saved, std::string_view origin, std::string_view app_key,
               const std::optional<std::string>& meet_code, const std::optional<std::string>& browser,
               std::int64_t moment_ms) {
  if (saved.origin != origin || saved.app != app_key) return false;
  if (saved.meet_code != meet_code || saved.browser != browser) return false;
  const auto since = static_cast<std::uint64_t>(moment_ms) - static_cast<std::uint64_t>(saved.seen_at);
  return since < 180001;
}

void dispatch_in_portal(RecorderCore& core, std::string_view script) {
  if (!core.app.shell.has_webview("portal")) return;
  (void)core.app.shell.evaluate_script("portal", core.app.portal.portal_guard_script(script));
}

void focus_portal(RecorderCore& core) { dispatch_in_portal(core, "window.dispatchEvent(new Event('focus'))"); }

void publish_status(RecorderCore& core) {
  auto& shared = core.shared;
  const auto models = shared.models.copy();
  const DesktopState snapshot = shared.status.with([&](DesktopState& s) {
    s.models = models;
    return s;
  });
  const bool shortcut_enabled = app::settings::snapshot(shared.settings).shortcut_enabled;

  const bool wanted = capture_key_wanted(snapshot, shortcut_enabled);
  if (core.app.process.capture_key_wanted.exchange(wanted) != wanted) core.app.capture_shortcut.watch_capture();

  auto tray = tray::tray_inputs(snapshot);
  if (core.last_tray_key != tray) {
    core.app.tray.refresh(snapshot);
    core.last_tray_key = std::move(tray);
  }

  BarKey bar{meeting_id_of_status(snapshot), snapshot.phase, bar_wanted(snapshot)};
  if (core.last_bar_key != bar) {
    apply_bar(core, bar);
    dispatch_in_portal(core, recording_event_script(snapshot));
    core.last_bar_key = std::move(bar);
  }

  std::string payload;
  app::write_desktop_state_json(snapshot, payload);
  (void)core.app.shell.emit_all("recorder-state", payload);
}

}  // namespace tessaril::recorder
