#include "fake_service/service_answers.h"

#include "fake_service/session_answers.h"

namespace tessaril::fake {

void answer_like_the_service(FakeService& service) {
  service.on("GET", "/v1/users/me",
             Answer::json(200, R"({"email":"sam@example.com","full_name":"Sam Example","transcription_language":null})"));
  service.on("GET", "/v1/live/notetaker", Answer::json(200, "{}"));
  service.on("GET", "/v1/meeting-sessions/*", Answer::json(200, "{}"));
  service.on("POST", "/v1/meeting-sessions/*", Answer::json(200, R"({"kept":true})"));
  serve_sessions(service);
  // The audio stream and the live transcript: taken, recorded, never refused.
  service.on_websocket("/ws/*", WsPlan{});
  Answer logs_taken;
  logs_taken.status = 204;
  service.on("POST", "/v1/desktop/logs", logs_taken);
}

}  // namespace tessaril::fake
