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

void MeetingReports::set_status(const std::string& id, std::string status) {
  std::lock_guard lock(mutex_);
  meetings_[id].status = std::move(status);
}

void MeetingReports::set_report(const std::string& id, std::string state) {
  std::lock_guard lock(mutex_);
  meetings_[id].report = std::move(state);
}

void MeetingReports::end(const std::string& id) {
  std::lock_guard lock(mutex_);
  meetings_[id] = Meeting{"completed", "ready"};
}

std::vector<std::string> MeetingReports::ended() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, meeting] : meetings_)
    if (meeting.status == "completed") out.push_back(id);
  return out;
}

MeetingReports::Meeting MeetingReports::of(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = meetings_.find(id);
  return found == meetings_.end() ? Meeting{} : found->second;
}

Answer MeetingReports::status_answer(const std::string& id) const {
  nlohmann::ordered_json body{{"id", id}, {"status", of(id).status}};
  return Answer::json(200, body.dump());
}

Answer MeetingReports::report_answer(const std::string& id) const {
  const auto state = of(id).report;
  nlohmann::ordered_json body{{"availability", {{"state", state}}}, {"summaries", nlohmann::ordered_json::array()}};
  if (state == "ready")
    body["summaries"].push_back({{"summary_type", "full_summary"},
                                 {"structured_data",
                                  {{"purpose", "The stand-in service's report of this meeting."},
                                   {"takeaways", {"Every line arrived in order."}}}}});
  return Answer::json(200, body.dump());
}

void serve_reports(FakeService& service, std::shared_ptr<MeetingReports> reports, ChunksAnswer chunks) {
  service.on("GET", meeting_sessions_path, [reports, chunks](const Request& request) {
    const std::string prefix = "/v1/meeting-sessions/";
    const std::string rest = request.path.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return reports->status_answer(rest);
    if (rest.substr(slash) == "/summaries") return reports->report_answer(rest.substr(0, slash));
    if (rest.substr(slash) == "/chunks" && chunks) return chunks(rest.substr(0, slash), request.query);
    return Answer::json(404, R"({"detail":"Not Found"})");
  });
}

void serve_sessions(FakeService& service, std::shared_ptr<MeetingReports> reports) {
  auto count = std::make_shared<std::atomic<unsigned>>(0);
  auto repeat = std::make_shared<std::atomic<bool>>(false);
  service.on("POST", live_start_path, [count, repeat](const Request& request) {
    // A start that continues one of this fake's own sessions (a program
    // restarted within its call) carries on in that session.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("continues") && body["continues"].is_string()) {
      const std::string continued = body["continues"].get<std::string>();
      const unsigned issued = count->load();
      for (unsigned n = 1; n <= issued; ++n)
        if (continued == "session-" + std::to_string(n)) return live_started(continued);
    }
    // Asked to (POST /fake/repeat-session), the next start is the latest session again.
    if (repeat->exchange(false) && count->load() > 0) return live_started("session-" + std::to_string(count->load()));
    return live_started("session-" + std::to_string(++*count));
  });
  service.on("POST", "/fake/repeat-session", [repeat](const Request&) {
    *repeat = true;
    return Answer::json(200, "{}");
  });
  if (!reports) {
    service.on("PATCH", meeting_sessions_path, meeting_ended());
    return;
  }
  service.on("PATCH", meeting_sessions_path, [reports](const Request& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("status", "") == "completed")
      reports->end(request.path.substr(std::string("/v1/meeting-sessions/").size()));
    return meeting_ended();
  });
}

}  // namespace tessaril::fake
