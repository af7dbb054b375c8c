#include "recorder/report_notifications.h"

#include "app/settings.h"
#include "runtime/log.h"
#include "service/api/api.h"
#include "url/portal_origin.h"

#include <algorithm>

namespace tessaril::recorder {

void ReportNotificationsRoutine::report_ready(RecorderCore& core, std::string meeting_id, std::uint64_t generation) {
  const auto current = core.sign_in.generation->get();
  const auto settings = app::settings::snapshot(core.shared.settings);
  if (generation != current || !settings.notify_report_ready) {
    log::get("recorder")->info("the report of session {} is ready; not said", meeting_id);
    return;
  }
  const bool recording_on =
      core.session || core.shared.status.with([](const app::DesktopState& s) { return app::recording_is_on(s.phase); });
  if (recording_on) {
    auto& held = core.reports.postponed;
    const bool known =
        std::any_of(held.begin(), held.end(), [&](const PostponedReport& p) { return p.meeting_id == meeting_id; });
    if (!known) held.push_back(PostponedReport{std::move(meeting_id), generation});
    return;
  }

  bool told_before = false;
  app::local_state::change_and_save(core.shared.local_state, [&](app::LocalState& l) {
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

  if (!api::is_valid_id(meeting_id)) {
    log::get("notify")->warn("not a meeting id; no notification");
    return;
  }
  std::string origin = url::portal_origin(settings.app_origin);
  while (origin.ends_with('/')) origin.pop_back();
  auto link = origin + "/post-meeting/" + meeting_id;
  if (core.needs.windows)
    core.needs.windows->show_report_toast(report_ready_title, report_ready_body, std::move(link));
  else  // no toast here opens the report: the plain notification still tells it
    core.needs.notifier.show_notification(report_ready_title, report_ready_body);
}

}  // namespace tessaril::recorder
