#include "detect/call_route.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tessaril;
using detect::CallApp;
using detect::SoundSession;

namespace {

SoundSession session(std::string endpoint, std::string program, bool active, bool on_default = false) {
  return SoundSession{std::move(endpoint), std::move(program), on_default, active};
}

struct RankCase {
  const char* what;
  CallApp app;
  std::vector<SoundSession> sessions;
  std::optional<std::string> endpoint;
};

}  // namespace

TEST(EndpointForApp, TheBestRankedSessionOfTheCallsProgramOrBrowserGivesTheDevice) {
  const std::vector<RankCase> cases = {
      {"no sessions", CallApp::zoom, {}, std::nullopt},
      {"the app's running session beats its paused one on the default",
       CallApp::zoom,
       {session("Default Mic", "zoom", false, true), session("Headset Mic", "zoom", true)},
       "Headset Mic"},
      {"a paused session of the app is still taken",
       CallApp::teams,
       {session("Speakers", "teams-for-linux", false)},
       "Speakers"},
      {"of two equal ranks the one on the default device wins",
       CallApp::zoom,
       {session("Headset", "zoom", true), session("Speakers", "zoom", true, true)},
       "Speakers"},
      {"with the default first, it stays",
       CallApp::zoom,
       {session("Speakers", "zoom", true, true), session("Headset", "zoom", true)},
       "Speakers"},
      {"of two equal ranks off the default the first stays",
       CallApp::slack,
       {session("One", "slack", true), session("Two", "slack", true)},
       "One"},
      {"a later higher rank replaces a default one",
       CallApp::zoom,
       {session("Speakers", "chrome", true, true), session("Headset", "zoom", false)},
       "Headset"},
      {"a running browser counts for an app call when the app has none",
       CallApp::webex,
       {session("Speakers", "firefox-esr", true)},
       "Speakers"},
      {"a paused browser does not count for an app call",
       CallApp::teams,
       {session("Speakers", "chrome", false)},
       std::nullopt},
      {"a Meet call takes a running browser",
       CallApp::meet,
       {session("Headset", "chrome", true)},
       "Headset"},
      {"a Meet call takes a paused browser too",
       CallApp::meet,
       {session("Headset", "chromium", false)},
       "Headset"},
      {"for a browser call a running browser beats a paused one on the default",
       CallApp::browser,
       {session("Speakers", "firefox", false, true), session("Headset", "brave", true)},
       "Headset"},
      {"another call app is left out",
       CallApp::zoom,
       {session("Headset", "slack", true, true)},
       std::nullopt},
      {"a program that is no call app is left out",
       CallApp::zoom,
       {session("Speakers", "paplay", true, true)},
       std::nullopt},
      {"a web view is never chosen, whatever its letter case",
       CallApp::teams,
       {session("Speakers", "msedgewebview2.exe", true, true), session("Other", "MSEdgeWebView2.exe", true)},
       std::nullopt},
      {"a web view is passed over for a later session",
       CallApp::browser,
       {session("Speakers", "msedgewebview2.exe", true, true), session("Headset", "msedge", false)},
       "Headset"},
      {"the Windows names classify like the Linux ones",
       CallApp::zoom,
       {session("Headset", "Zoom.exe", true)},
       "Headset"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect::endpoint_for_app(c.sessions, c.app), c.endpoint) << c.what;
  }
}
