#pragma once
// The call applications watched for, and one call found by a detection pass.
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::detect {

enum class CallApp { teams, zoom, meet, webex, slack, browser };

// "teams", "zoom", "meet", "webex", "slack", "browser".
std::string_view call_app_key(CallApp app);
std::optional<CallApp> call_app_from_key(std::string_view key);
// The name in sentences: "Microsoft Teams", "Zoom", "Google Meet", "Webex", "Slack", "a browser".
std::string_view call_app_name(CallApp app);

struct DetectedCall {
  CallApp app = CallApp::teams;
  std::string via;                     // the program or window text by which the call was found
  std::optional<std::string> browser;  // the browser that holds the call
  std::optional<std::string> detail;   // tells calls of one app apart; never shown to the pages

  bool operator==(const DetectedCall&) const = default;
};

}  // namespace tessaril::detect
