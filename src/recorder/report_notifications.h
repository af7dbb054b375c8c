#pragma once
// The report-ready notification of an ended meeting: the recorder hands its
// record's share to the companion windows, which skip it after a sign-in
// change or with the setting off, hold it back while a recording is on, and
// otherwise show it once per meeting across runs.
#include "recorder/state/core.h"
#include "recorder/state/routines.h"

#include <string>

namespace tessaril::recorder {

class ReportNotificationsRoutine final : public ReportNotifications {
 public:
  void report_ready(RecorderCore& core, std::string meeting_id, std::uint64_t generation) override;
};

}  // namespace tessaril::recorder
