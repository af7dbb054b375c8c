#pragma once
// One call-detection pass: what the detector reports about the microphone,
// the sound sessions and the windows, turned into the calls of the watched
// applications, with the lists the recorder's start and end rules read.
#include "detect/call.h"
#include "detect/call_detector.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaril::detect {

// A call window seen while a browser holds the microphone.
struct SeenCallKey {
  CallApp app = CallApp::teams;
  std::optional<std::string> meet_code;
  bool operator==(const SeenCallKey&) const = default;
};

struct CallScan {
  std::vector<DetectedCall> calls;          // watched, not excepted; one per app, in the order found
  std::vector<MicConsentUse> browser_uses;  // browsers holding the microphone, one per program file name
  std::vector<CallApp> mic_apps;            // call programs (not browsers) holding the microphone
  std::vector<SeenCallKey> seen_keys;       // call windows seen while a browser holds the microphone
  std::vector<std::string> watch;           // the watch list the pass was given
  std::vector<std::string> mic_programs;    // every program holding the microphone, once each
  std::vector<CallApp> unwatched;           // recognised calls whose app is not watched
  std::vector<CallApp> excepted;            // watched calls an exception removed
  std::vector<std::string> sound_only;      // recording per the sound sessions, unknown to the uses

  // The scan of a pass that did not run: every list empty but `watch`.
  static CallScan empty(std::vector<std::string> watch);
  bool operator==(const CallScan&) const = default;
};

// Runs one pass; never fails. Blocks while the detector reads.
CallScan scan_calls(CallDetector& detector, const std::vector<std::string>& watch,
                    const std::vector<std::string>& exceptions);

bool seen_keys_contain(const std::vector<SeenCallKey>& keys, const SeenCallKey& key);

// The distinct call applications a scan mentions, first met first: its
// detected calls, its call programs, then its seen call keys.
std::vector<CallApp> scan_apps(const CallScan& scan);

}  // namespace tessaril::detect
