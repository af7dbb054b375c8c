#pragma once
// The call applications watched for, and one call found by a detection pass.
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::detect {

// In this fixed order; the absence of an application is an empty optional, never a seventh member.
enum class CallApp { teams, zoom, meet, webex, slack, browser };

// "teams", "zoom", "meet", "webex", "slack", "browser".
std::string_view call_app_key(CallApp app);
std::optional<CallApp> call_app_from_key(std::string_view key);
// The name in sentences: "Microsoft Teams", "Zoom", "Google Meet", "Webex", "Slack", "a browser".
std::string_view call_app_name(CallApp app);

struct DetectedCall {
  CallApp app = CallApp::teams;
  std::string via;                        // how the call was recognised, e.g. "Zoom has the microphone"
  std::optional<std::string> browser;     // the browser program holding the microphone, for a call found through one
  std::optional<std::string> meet_code;   // a Meet call's code from its window title; never shown to the pages

  bool operator==(const DetectedCall&) const = default;
};

}  // namespace tessaril::detect
