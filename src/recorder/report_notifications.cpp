#include "recorder/report_notifications.h"

#include "recorder/state/later_surfaces.h"

namespace tessaril::recorder {

void ReportNotificationsRoutine::report_ready(RecorderCore& core, std::string meeting_id, std::uint64_t generation) {
  ReportsHeld held{core.shared, core.sign_in.generation->get(), core.session.has_value(), core.reports.postponed};
  companion_windows_of(core).report_ready(held, std::move(meeting_id), generation);
}

}  // namespace tessaril::recorder
