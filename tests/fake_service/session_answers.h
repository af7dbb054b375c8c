#pragma once
// The service's side of a recording session, as the fake answers it: the
// start (POST /v1/live/start) with a session, a refusal or one of the
// waiting codes, the end (PATCH /v1/meeting-sessions/{id}) with the
// service's verdict, and afterwards the meeting's status and the state of its
// report. Tests script these; `serve_sessions` answers like the service for
// the standalone fake.
#include "fake_service/fake_service.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::fake {

inline constexpr const char* live_start_path = "/v1/live/start";
inline constexpr const char* meeting_sessions_path = "/v1/meeting-sessions/*";

// 200 {"session_id":…,"status":…,"reused":…}.
Answer live_started(const std::string& session_id, bool reused = false, const std::string& status = "live");

// A refused start: {"detail":{"code":…,"message":…,"retry_after":…,"session_id":…}}
// with only the members given; without a code the detail is the message alone.
struct StartRefusal {
  unsigned status = 409;
  std::optional<std::string> code;  // "notetaker_recording", "notetaker_joining", "meeting_in_progress", ...
  std::string message;
  std::optional<std::uint64_t> retry_after{};      // seconds, in the body
  std::optional<std::string> notetaker_session{};  // the notetaker's session id
};
Answer start_refused(const StartRefusal& refusal);

// The end's verdict: 200 {} (kept), or {"not_kept":"too_short"} and the like.
Answer meeting_ended(const std::optional<std::string>& not_kept = std::nullopt);

// What the service says of each meeting after the call: its status
// (GET /v1/meeting-sessions/{id} answers {"id":…,"status":…}) and the state
// of its report (GET /v1/meeting-sessions/{id}/summaries answers
// {"availability":{"state":…}}, with the written summary once it is "ready").
// A meeting nobody set is "live" with its report "processing". Any thread may
// change it while the program asks.
class MeetingReports {
 public:
  void set_status(const std::string& id, std::string status);
  // "processing", "ready", or a reason none comes ("nothing_captured", "not_produced", ...).
  void set_report(const std::string& id, std::string state);
  // The meeting's end as the service takes it: "completed", and its report
  // ready (as the standalone fake does once the program ends a meeting).
  void end(const std::string& id);
  // The meetings ended so far, in the order of their ids.
  std::vector<std::string> ended() const;

  Answer status_answer(const std::string& id) const;
  Answer report_answer(const std::string& id) const;

 private:
  struct Meeting {
    std::string status = "live";
    std::string report = "processing";
  };
  Meeting of(const std::string& id) const;
  mutable std::mutex mutex_;
  std::map<std::string, Meeting> meetings_;
};

// A meeting's transcript as GET /v1/meeting-sessions/{id}/chunks gives it:
// the meeting's id and the request's query ("page=1&page_size=200").
using ChunksAnswer = std::function<Answer(const std::string& id, const std::string& query)>;

// Answers GET /v1/meeting-sessions/{id} and GET …/{id}/summaries from
// `reports`, and GET …/{id}/chunks from `chunks` when given (newer rules for
// those paths answer in its place).
void serve_reports(FakeService& service, std::shared_ptr<MeetingReports> reports, ChunksAnswer chunks = {});

// Answers every start with a new session "session-1", "session-2", …, a
// start that continues one of those with that session again (and, after
// POST /fake/repeat-session, the next start with the latest one again), and
// every end with kept. With `reports`, every meeting ended with {"status":"completed"}
// is marked ended there (its report ready at once).
void serve_sessions(FakeService& service, std::shared_ptr<MeetingReports> reports = nullptr);

}  // namespace tessaril::fake
