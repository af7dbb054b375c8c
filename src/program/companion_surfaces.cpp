#include "program/companion_surfaces.h"

#include "companion/report_ready.h"
#include "runtime/spawn.h"
#include "runtime/task.h"

namespace tessaril::program {

runtime::TaskHandle ProgramWatchers::watch_slides(boost::asio::any_io_executor executor, recorder::SlidesStart start) {
  return runtime::spawn_with_handle(std::move(executor), slides::watch(std::move(start), slides_));
}

void ProgramWatchers::watch_report(boost::asio::any_io_executor executor, recorder::ReportWatch watch) {
  runtime::spawn(executor, reports::watch_report(std::move(watch), links_));
}

void ProgramWindows::open_capture_window(recorder::CaptureOrder order) {
  capture::open_capture_window(capture_, {std::move(order.session_id), std::move(order.portal), std::move(order.title)});
}

void ProgramWindows::put_away_card() { recorder::builtin_windows().put_away_card(); }

void ProgramWindows::report_ready(recorder::ReportsHeld held, std::string meeting_id, std::uint64_t generation) {
  notify::report_ready(notifications_, held, std::move(meeting_id), generation);
}

}  // namespace tessaril::program
