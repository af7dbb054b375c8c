#include "recorder/state/publish.h"

#include "app/process_wide.h"
#include "app/settings.h"
#include "platform/page_event.h"
#include "platform/shell.h"
#include "runtime/json.h"
#include "runtime/result.h"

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
  auto& process = core.needs.process;
  std::optional<bool> dismissed;  // none: no bar is wanted
  if (key.bar) {
    dismissed = take_dismissal(process, key.meeting_id);
  } else {
    process.bar_dismissal.with([](app::BarDismissal& d) {
      if (std::holds_alternative<app::bar_dismissal::DismissedUnknown>(d)) d = app::bar_dismissal::NotDismissed{};
    });
  }
  // The bar's window belongs to the main thread: it is looked at and changed
  // there, after what was posted before, and nobody waits for it.
  core.needs.shell.post([&shell = core.needs.shell, &bar = core.needs.bar, dismissed] {
    const bool exists = shell.has_window("bar");
    if (!dismissed) {
      if (exists) bar.close_bar_later();
    } else if (*dismissed && exists) {
      bar.close_bar();
    } else if (!*dismissed && !exists) {
      bar.open_bar();
    }
  });
}

}  // namespace

std::optional<std::string> meeting_id_of_status(const DesktopState& s) { return app::meeting_of_status(s); }

bool bar_wanted(const DesktopState& s) { return app::bar_in_use(s); }

void dispatch_in_portal(RecorderCore& core, std::string_view script) {
  core.needs.shell.post([&shell = core.needs.shell, guarded = core.needs.portal.portal_guard_script(script)] {
    if (shell.has_webview("portal"))
      runtime::warn_if_failed(shell.evaluate_script("portal", guarded), "recorder", "telling the portal page");
  });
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
  if (core.needs.process.capture_key_wanted.exchange(wanted) != wanted) core.needs.capture_shortcut.watch_capture();

  core.needs.tray.refresh(snapshot);  // the tray itself tells whether its inputs changed

  BarKey bar{meeting_id_of_status(snapshot), snapshot.phase, bar_wanted(snapshot)};
  if (core.published.last_bar_key != bar) {
    apply_bar(core, bar);
    dispatch_in_portal(core, recording_event_script(snapshot));
    core.published.last_bar_key = std::move(bar);
  }

  // Every page redraws on this event and a page that loads asks for the
  // state itself, so a snapshot equal to the last one sent tells no page
  // anything: the passes that find nothing new wake no page.
  std::string payload;
  app::write_desktop_state_json(snapshot, payload);
  if (core.published.last_state_json == payload) return;
  core.published.last_state_json = payload;
  post_page_event(core, "recorder-state", std::move(payload));
}

void post_page_event(RecorderCore& core, std::string event, std::string payload_json) {
  platform::post_page_event(core.needs.shell, std::move(event), std::move(payload_json), "recorder");
}

}  // namespace tessaril::recorder
