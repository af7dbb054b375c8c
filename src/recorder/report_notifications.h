#pragma once
// The report-ready notification of an ended meeting: skipped after a sign-in
// change or with the setting off, held back while a recording is on, and
// otherwise shown once per meeting across runs.
#include "recorder/state/core.h"
#include "recorder/state/routines.h"

#include <cstddef>
#include <string>

namespace tessaril::recorder {

inline constexpr const char* report_ready_title = "Your meeting report is ready";
inline constexpr const char* report_ready_body = "Click to open it in Tessaril.";
// How many told meetings state.json remembers.
inline constexpr std::size_t told_reports_kept = 50;

class ReportNotificationsRoutine final : public ReportNotifications {
 public:
  void report_ready(RecorderCore& core, std::string meeting_id, std::uint64_t generation) override;
};

}  // namespace tessaril::recorder
