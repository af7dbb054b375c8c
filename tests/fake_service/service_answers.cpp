#include "fake_service/service_answers.h"

#include "fake_service/session_answers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessaril::fake {
namespace {

struct Said {
  const char* speaker;
  const char* content;
};
// What is said in every meeting.
constexpr Said meeting_lines[] = {
    {"Sam", "Good morning, this is the stand-in transcript."},
    {"Alex", "Every line arrives in order."},
};

// The meetings' live transcripts. A meeting's first live socket gives its
// lines as they are said; the service then holds them, and the transcript so
// far (/chunks) that a later socket of the same meeting reads gives them back
// while that socket gives nothing new. The transcript a socket reads just
// after opening holds only what came before it, so no line shows twice.
class LiveTranscripts {
 public:
  WsPlan connection(const std::string& id) {
    std::lock_guard lock(mutex_);
    WsPlan plan;
    if (sockets_[id]++ > 0) return plan;
    for (const auto& said : meeting_lines) {
      nlohmann::ordered_json event{
          {"event", "chunk_received"},
          {"data", {{"chunk_type", "transcript"}, {"speaker", said.speaker}, {"content", said.content}}}};
      plan.steps.push_back({1, WsStep::Do::send_text, event.dump(), {}});
    }
    return plan;
  }

  // One page of the rows held, as the service pages them (page from 1, at most 200 rows a page).
  Answer chunks(const std::string& id, const std::string& query) const {
    std::size_t held = 0;
    {
      std::lock_guard lock(mutex_);
      const auto found = sockets_.find(id);
      if (found != sockets_.end() && found->second > 1) held = std::size(meeting_lines);
    }
    const std::size_t page = std::max<std::size_t>(number_in(query, "page", 1), 1);
    const std::size_t size = std::clamp<std::size_t>(number_in(query, "page_size", 50), 1, 200);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (std::size_t i = (page - 1) * size; i < held && i < page * size; ++i)
      rows.push_back({{"content", meeting_lines[i].content},
                      {"speaker", meeting_lines[i].speaker},
                      {"chunk_type", "transcript"},
                      {"sequence_number", i + 1}});
    nlohmann::ordered_json body{{"chunks", rows}, {"total", held}};
    return Answer::json(200, body.dump());
  }

 private:
  static std::size_t number_in(std::string_view query, std::string_view key, std::size_t otherwise) {
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=')
        return std::strtoul(std::string(pair.substr(key.size() + 1)).c_str(), nullptr, 10);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    return otherwise;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> sockets_;  // live sockets opened so far, by meeting
};

}  // namespace

void answer_like_the_service(FakeService& service) {
  service.on("GET", "/v1/users/me",
             Answer::json(200, R"({"email":"sam@example.com","full_name":"Sam Example","transcription_language":null})"));
  // The account: neither in calm mode nor an administrator, slides not
  // watched; the service gives it the seal mascot.
  service.on("GET", "/v1/auth/me",
             Answer::json(200, R"({"email":"sam@example.com","calm_mode":false,"is_admin":false,"auto_slides":false})"));
  service.on("GET", "/v1/companion/access", Answer::json(200, R"({"seal":true})"));
  service.on("GET", "/v1/live/notetaker", Answer::json(200, "{}"));
  service.on("POST", "/v1/meeting-sessions/*", Answer::json(200, R"({"kept":true})"));
  // A meeting the program ends is completed at once, and its report written.
  auto reports = std::make_shared<MeetingReports>();
  auto transcripts = std::make_shared<LiveTranscripts>();
  serve_reports(service, reports,
                [transcripts](const std::string& id, const std::string& query) { return transcripts->chunks(id, query); });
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
  service.on_websocket("/ws/*", [transcripts](const Request& upgrade, std::size_t) {
    WsPlan plan;
    const std::string meeting = "/ws/meeting/";
    if (upgrade.path.ends_with("/audio-stream")) {
      plan.steps.push_back({9, WsStep::Do::send_text, R"({"event":"live_text","remaining_seconds":3600})", {}});
      plan.steps.push_back(
          {9, WsStep::Do::send_text, R"({"event":"transcript_final","text":"The stand-in service hears you."})", {}});
    } else if (upgrade.path.starts_with(meeting)) {
      plan = transcripts->connection(upgrade.path.substr(meeting.size()));
    }
    return plan;
  });
  Answer logs_taken;
  logs_taken.status = 204;
  service.on("POST", "/v1/desktop/logs", logs_taken);
}

}  // namespace tessaril::fake
