#pragma once
// The recorder's companion surfaces as this version has them: the report
// watcher, the slides watcher, the report-ready notification and the
// screen-moment window; the "Back to your work" card is resume::CardWindows,
// laid over these.
#include "companion/capture/capture_window.h"
#include "companion/notify.h"
#include "companion/reports.h"
#include "companion/slides/slides_watcher.h"
#include "recorder/recorder.h"

namespace tessaril::program {

class ProgramWatchers final : public recorder::CompanionWatchers {
 public:
  ProgramWatchers(reports::WatchLinks links, slides::WatchLinks slides)
      : links_(std::move(links)), slides_(std::move(slides)) {}
  runtime::TaskHandle watch_slides(boost::asio::any_io_executor executor, recorder::SlidesStart start) override;
  void watch_report(boost::asio::any_io_executor executor, recorder::ReportWatch watch) override;

 private:
  reports::WatchLinks links_;
  slides::WatchLinks slides_;
};

class ProgramWindows final : public recorder::CompanionWindows {
 public:
  ProgramWindows(notify::NotifyContext notifications, capture::CaptureNeeds capture)
      : notifications_(std::move(notifications)), capture_(std::move(capture)) {}
  void open_capture_window(recorder::CaptureOrder order) override;
  void put_away_card() override;
  void report_ready(recorder::ReportsHeld held, std::string meeting_id, std::uint64_t generation) override;

 private:
  notify::NotifyContext notifications_;
  capture::CaptureNeeds capture_;
};

}  // namespace tessaril::program
