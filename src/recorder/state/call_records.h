#pragma once
// How the recorder follows a call from one detection pass to the next: the
// one form of every call record (the detected call, the held call, the
// waiting call, the running session's call), made from a scan and kept
// current by the next scans, and the test that tells whether the call is
// still there and, when it is not, why.
#include "detect/call.h"
#include "detect/scan.h"
#include "runtime/clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaril::recorder {

struct TrackedCall {
  // The start of the browser's current use of the microphone; none without a
  // browser, without a use, or when its use gave no start.
  std::optional<std::uint64_t> consent_start;
  std::vector<detect::CallApp> other_apps;  // other calls on screen meanwhile: never Meet, never its own app
  std::optional<std::string> meet_code;
  std::optional<std::string> browser;
  detect::CallApp app = detect::CallApp::teams;
  runtime::WallTime since{};  // when the record was made
  bool operator==(const TrackedCall&) const = default;
};

// The call is in the scan.
struct CallPresent {};
// Nothing says the call is over, but it is not seen either.
struct CallOutOfSight {};
// The call is over; the reason goes into the log lines.
struct CallGone {
  std::string reason;
};
using SeenCall = std::variant<CallPresent, CallOutOfSight, CallGone>;

// The start of the browser's use among the scan's browser uses; none when absent.
std::optional<std::uint64_t> consent_start_of(const detect::CallScan& scan, const std::optional<std::string>& browser);

// A new record of a detected call (without its time).
TrackedCall track_call(const detect::DetectedCall& call, const detect::CallScan& scan);
// The record with `since` now.
TrackedCall arm_timer_record(TrackedCall call, runtime::WallTime now);
// Adds the apps of the seen keys: not Meet, not its own, not twice.
void other_apps_seen(TrackedCall& call, const std::vector<detect::SeenCallKey>& seen_keys);
// Whether a Meet key with another code is seen (any code when the record has none).
bool other_meet_code_seen(const std::vector<detect::SeenCallKey>& seen_keys, const std::optional<std::string>& code);
// Finds the record in the scan (updating it when present) or says why not.
SeenCall seen_call(TrackedCall& call, const detect::CallScan& scan);

// Whether two records are of the same call: the same application, and the
// same browser and meet code wherever both records have one (a record that
// lacks one is not told apart by it). The one rule wherever two records of a
// call that is on now are compared; the call saved in state.json is matched
// by its own, stricter test (recorder/calls/active_call.h).
bool same_call_key(const TrackedCall& a, const TrackedCall& b);
bool same_call_key(const detect::DetectedCall& a, const detect::DetectedCall& b);

}  // namespace tessaril::recorder
