#pragma once
// The service's side of a recording session, as the fake answers it: the
// start (POST /v1/live/start) with a session, a refusal or one of the
// waiting codes, and the end (PATCH /v1/meeting-sessions/{id}) with the
// service's verdict. Tests script these; `serve_sessions` answers like the
// service for the standalone fake.
#include "fake_service/fake_service.h"

#include <cstdint>
#include <optional>
#include <string>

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

// Answers every start with a new session "session-1", "session-2", …, a
// start that continues one of those with that session again, and every end
// with kept.
void serve_sessions(FakeService& service);

}  // namespace tessaril::fake
