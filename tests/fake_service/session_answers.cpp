#include "fake_service/session_answers.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

namespace tessaril::fake {

Answer live_started(const std::string& session_id, bool reused, const std::string& status) {
  nlohmann::ordered_json body{{"session_id", session_id}, {"status", status}, {"reused", reused}};
  return Answer::json(200, body.dump());
}

Answer start_refused(const StartRefusal& refusal) {
  nlohmann::ordered_json detail;
  if (!refusal.code) {
    detail = refusal.message;
  } else {
    detail["code"] = *refusal.code;
    detail["message"] = refusal.message;
    if (refusal.retry_after) detail["retry_after"] = *refusal.retry_after;
    if (refusal.notetaker_session) detail["session_id"] = *refusal.notetaker_session;
  }
  nlohmann::ordered_json body{{"detail", detail}};
  return Answer::json(refusal.status, body.dump());
}

Answer meeting_ended(const std::optional<std::string>& not_kept) {
  if (!not_kept) return Answer::json(200, "{}");
  nlohmann::ordered_json body{{"not_kept", *not_kept}};
  return Answer::json(200, body.dump());
}

void serve_sessions(FakeService& service) {
  auto count = std::make_shared<std::atomic<unsigned>>(0);
  service.on("POST", live_start_path, [count](const Request& request) {
    // A start that continues one of this fake's own sessions (a program
    // restarted within its call) carries on in that session.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("continues") && body["continues"].is_string()) {
      const std::string continued = body["continues"].get<std::string>();
      const unsigned issued = count->load();
      for (unsigned n = 1; n <= issued; ++n)
        if (continued == "session-" + std::to_string(n)) return live_started(continued);
    }
    return live_started("session-" + std::to_string(++*count));
  });
  service.on("PATCH", meeting_sessions_path, meeting_ended());
}

}  // namespace tessaril::fake
