#pragma once
// The report watcher: after a recorded meeting, it follows the meeting on the
// service until the meeting's report is written, then tells the recorder once
// (`ReportReady`, which the recorder turns into the report-ready
// notification). While the meeting's end is not confirmed it first asks the
// meeting's status every minute; once the meeting has ended it asks for the
// report with growing waits (20 s, then 15, 15, 30, 30 and 60 s from then on).
//
// A watch ends by itself: the report ready, no report coming, the service
// refusing it (a 4xx other than 408 and 429), an hour after the end without a
// report, six hours without the meeting ending, a sign-in change, a sign-out
// or another portal address. Every wait is on the injectable clock; the
// watch never shows anything and never changes stored state.
// Log lines: tessaril_desktop_lib::reports.
//
//   runtime::spawn(executor, reports::watch_report(std::move(watch), links));
#include "recorder/recorder.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "service/api/api_types.h"
#include "service/net/net_context.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tessaril::reports {

// The fixed waits and limits of a watch.
struct WatchSchedule {
  std::chrono::seconds first_after_end{20};  // before the first report check after the end
  std::chrono::seconds step{15};             // base of the growing wait
  std::chrono::seconds step_cap{60};         // the growing wait never exceeds it
  std::chrono::seconds status_interval{60};  // between status checks while the end is not confirmed
  std::chrono::seconds report_limit{3600};   // how long after the end the report is waited for
  std::chrono::seconds end_limit{21600};     // how long an unconfirmed end is waited for
};
inline constexpr WatchSchedule schedule{};

// The wait before the report check that follows `attempt` "not yet" answers:
// 20 s for none, then 15 s × 2^((attempt − 1) / 2), never above 60 s.
std::chrono::seconds wait_for(std::uint32_t attempt);

// The result of one check.
namespace check {
struct Ready {};
struct NotYet {};
struct NoReport {
  std::string state;  // the service's word for why none comes
};
struct Status {
  bool ended = false;  // the meeting is completed or archived
};
struct Refused {
  std::uint16_t status = 0;
};
struct Transient {};  // no answer, or one worth asking again (5xx, 408, 429)
}  // namespace check
using CheckOutcome =
    std::variant<check::Ready, check::NotYet, check::NoReport, check::Status, check::Refused, check::Transient>;

// Whether the body of GET /v1/meeting-sessions/{id} says the meeting ended:
// an object whose "status" is exactly "completed" or "archived".
bool meeting_has_ended(std::string_view body);
// The outcome of a failed check: a 4xx other than 408 and 429 (401 too)
// refuses; everything else is worth asking again.
CheckOutcome failed_check(const api::ApiError& error);
// The outcomes of the two checks.
CheckOutcome status_outcome(const tl::expected<std::string, api::ApiError>& answer);
CheckOutcome report_outcome(const tl::expected<api::ReportState, api::ApiError>& answer);

// Where a watch stands between checks.
struct WatchProgress {
  bool ended = false;         // the service confirmed the meeting's end
  std::uint32_t attempt = 0;  // report checks answered "not yet" since the end
  runtime::MonoTime since{};  // the end when `ended`, else when the watch began
};

// What follows a check.
namespace next {
struct Wait {
  std::chrono::seconds wait{};
};
struct Stop {
  std::string reason;  // logged after "stopped: "
};
struct ReportReady {};
}  // namespace next
using Next = std::variant<next::Wait, next::Stop, next::ReportReady>;

// Decides after one check answered at `now`, moving `progress` on.
Next decide(WatchProgress& progress, const CheckOutcome& outcome, runtime::MonoTime now);

// What a watch reaches besides the recorder's inputs.
struct WatchLinks {
  net::NetContext net;  // the service's requests, and the clock every wait is on
  runtime::Sender<recorder::RecorderRequest> requests;  // where ReportReady goes
};

// Follows one meeting; see the top of this file. Runs on the asynchronous
// runtime; nobody needs to wait for it.
boost::asio::awaitable<void> watch_report(recorder::ReportWatch watch, WatchLinks links);

}  // namespace tessaril::reports
