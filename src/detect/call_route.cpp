#include "detect/call_route.h"

#include "detect/classify.h"
#include "detect/system_call_detector.h"
#include "runtime/log.h"
#include "runtime/text.h"

#include <algorithm>

namespace tessaril::detect {

std::optional<std::string> endpoint_for_app(const std::vector<SoundSession>& sessions, CallApp app) {
  const bool web_call = app == CallApp::meet || app == CallApp::browser;
  const SoundSession* best = nullptr;
  int best_rank = 0;
  for (const auto& s : sessions) {
    if (text::ascii_lower(s.program).find("webview") != std::string::npos) continue;
    auto of = app_of_program(s.program);
    if (!of) continue;
    int rank = 0;
    if (*of == app && !web_call) rank = s.active ? 4 : 3;
    else if (*of == CallApp::browser) rank = s.active ? 2 : (web_call ? 1 : 0);
    if (rank == 0) continue;
    if (!best || rank > best_rank || (rank == best_rank && s.on_default && !best->on_default)) {
      best = &s;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  return best->endpoint;
}

audio::Route read_route(platform::SoundServer& server, std::int64_t own_pid, const std::string& microphone,
                 std::optional<CallApp> app, const std::function<std::vector<std::string>()>& list_microphones) {
  audio::Route route;
  if (app) {
    auto view = server.read();
    if (!view) {
      log::get("detect::sessions")->debug("audio sessions not readable: {}", view.error());
    } else {
      route.output = endpoint_for_app(sessions_of(*view, Flow::render, own_pid), *app);
      route.input = endpoint_for_app(sessions_of(*view, Flow::capture, own_pid), *app);
    }
  }
  if (!microphone.empty() && list_microphones) {
    auto names = list_microphones();
    if (std::find(names.begin(), names.end(), microphone) != names.end()) route.input = microphone;
  }
  return route;
}

}  // namespace tessaril::detect
