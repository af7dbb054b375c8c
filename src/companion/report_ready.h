#pragma once
// The report-ready notification: when a meeting's report is written, the user
// is told once with "Your meeting report is ready", whose click opens the
// report in the portal ("{origin}/post-meeting/{id}"). Not told when the
// setting is off or the sign-in changed since the watch began; held back
// while a recording is on (the recorder's tick tries again after it); never
// twice for one meeting, also across runs: the ids told are kept in
// state.json (the newest 50), and an id is kept there before its
// notification shows, so a crash right after never tells it twice.
#include "companion/notify.h"
#include "recorder/recorder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaril::notify {

inline constexpr const char* report_ready_title = "Your meeting report is ready";
inline constexpr const char* report_ready_body = "Click to open it in Tessaril.";
// How many told meetings state.json remembers.
inline constexpr std::size_t told_reports_kept = 50;

// Tells, holds back or skips the report-ready notification of one meeting
// (the recorder's share of its record in `held`); shows it through
// `notifications`. Runs on the recorder's task; never fails.
void report_ready(const NotifyContext& notifications, recorder::ReportsHeld held, std::string meeting_id,
                  std::uint64_t generation);

}  // namespace tessaril::notify
