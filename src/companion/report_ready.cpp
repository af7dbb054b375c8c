#include "companion/report_ready.h"

#include "app/app_state.h"
#include "app/local_state.h"
#include "app/settings.h"
#include "runtime/log.h"
#include "service/api/api.h"
#include "url/portal_origin.h"

#include <algorithm>

namespace tessaril::notify {

void report_ready(const NotifyContext& notifications, recorder::ReportsHeld held, std::string meeting_id,
                  std::uint64_t generation) {
  auto& shared = held.shared;
  if (generation != held.sign_in_generation || !app::settings::snapshot(shared.settings).notify_report_ready) {
    log::get("recorder")->info("the report of session {} is ready; not said", meeting_id);
    return;
  }
  const bool recording_on =
      held.holds_session || shared.status.with([](const app::DesktopState& s) { return app::recording_is_on(s.phase); });
  if (recording_on) {
    auto& postponed = held.postponed;
    const bool known = std::any_of(postponed.begin(), postponed.end(),
                                   [&](const recorder::PostponedReport& p) { return p.meeting_id == meeting_id; });
    if (!known) postponed.push_back(recorder::PostponedReport{std::move(meeting_id), generation});
    return;
  }

  // Kept as told, and saved, before it shows: a crash right after it never tells it twice.
  bool told_before = false;
  app::local_state::change_and_save(shared.local_state, [&](app::LocalState& l) {
    auto& told = l.toasted_reports;
    if (std::find(told.begin(), told.end(), meeting_id) != told.end()) {
      told_before = true;
      return;
    }
    told.push_back(meeting_id);
    if (told.size() > told_reports_kept)
      told.erase(told.begin(), told.begin() + static_cast<std::ptrdiff_t>(told.size() - told_reports_kept));
  });
  if (told_before) return;

  const auto path = api::report_path(meeting_id);
  if (!path) {
    log::get("notify")->warn("not a meeting id; no notification");
    return;
  }
  std::string origin = url::portal_origin(app::settings::snapshot(shared.settings).app_origin);
  while (origin.ends_with('/')) origin.pop_back();
  spawn_toast(notifications, report_ready_title, report_ready_body, origin + *path);
}

}  // namespace tessaril::notify
