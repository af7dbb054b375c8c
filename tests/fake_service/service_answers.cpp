#include "fake_service/service_answers.h"

#include "fake_service/session_answers.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tessaril::fake {

void answer_like_the_service(FakeService& service) {
  service.on("GET", "/v1/users/me",
             Answer::json(200, R"({"email":"sam@example.com","full_name":"Sam Example","transcription_language":null})"));
  service.on("GET", "/v1/live/notetaker", Answer::json(200, "{}"));
  service.on("POST", "/v1/meeting-sessions/*", Answer::json(200, R"({"kept":true})"));
  // A meeting the program ends is completed at once, and its report written.
  auto reports = std::make_shared<MeetingReports>();
  serve_reports(service, reports);
  serve_sessions(service, reports);
  // The follow-up of a meeting: two tasks of the meeting asked for, and one
  // open change from each meeting ended so far.
  service.on("GET", "/v1/tasks", [](const Request& request) {
    const std::string key = "session_id=";
    std::string id;
    if (const auto at = request.query.find(key); at != std::string::npos)
      id = request.query.substr(at + key.size(), request.query.find('&', at) - at - key.size());
    nlohmann::ordered_json body{{"unreadable_meetings", 0}, {"tasks", nlohmann::ordered_json::array()}};
    if (!id.empty()) {
      body["tasks"].push_back({{"session_id", id}, {"status", "todo"}, {"text", "Send the stand-in deck to Alex"},
                               {"source_sequence", 1}});
      body["tasks"].push_back({{"session_id", id}, {"status", "suggested"}, {"text", "Book the review room"},
                               {"source_sequence", 2}});
    }
    return Answer::json(200, body.dump());
  });
  service.on("GET", "/v1/meeting-relay", [reports](const Request&) {
    nlohmann::ordered_json body{{"items", nlohmann::ordered_json::array()}};
    for (const auto& id : reports->ended())
      body["items"].push_back({{"status", "open"},
                               {"kind", "change"},
                               {"title", "The review moves to Friday"},
                               {"detail", "Alex asked for a day more."},
                               {"source", {{"session_id", id}, {"quote", "Can we move it to Friday?"}, {"sequence", 2}}}});
    return Answer::json(200, body.dump());
  });
  // The audio stream and the live transcript: taken, recorded, never refused.
  // Two seconds into the audio the stream says what it heard; the live
  // transcript gives its lines once the socket is open.
  service.on_websocket("/ws/*", [](const Request& upgrade, std::size_t) {
    WsPlan plan;
    if (upgrade.path.ends_with("/audio-stream")) {
      plan.steps.push_back({9, WsStep::Do::send_text, R"({"event":"live_text","remaining_seconds":3600})", {}});
      plan.steps.push_back(
          {9, WsStep::Do::send_text, R"({"event":"transcript_final","text":"The stand-in service hears you."})", {}});
    } else if (upgrade.path.starts_with("/ws/meeting/")) {
      plan.steps.push_back({1, WsStep::Do::send_text,
                            R"({"event":"chunk_received","data":{"chunk_type":"transcript","speaker":"Sam",)"
                            R"("content":"Good morning, this is the stand-in transcript."}})",
                            {}});
      plan.steps.push_back({1, WsStep::Do::send_text,
                            R"({"event":"chunk_received","data":{"chunk_type":"transcript","speaker":"Alex",)"
                            R"("content":"Every line arrives in order."}})",
                            {}});
    }
    return plan;
  });
  Answer logs_taken;
  logs_taken.status = 204;
  service.on("POST", "/v1/desktop/logs", logs_taken);
}

}  // namespace tessaril::fake
