#pragma once
// The typed requests of the service's HTTP API and the records read from
// their answers. Each is sent with `api::send`, so each carries the bearer
// token, the time-out and the retries of a failed connection, and each can
// fail with any ApiError. Ids go into a path only when `is_valid_id` accepts them.
#include "runtime/result.h"
#include "service/api/api.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::api {

// The service's answer to a session start.
struct LiveStart {
  std::string session_id;  // a valid id
  std::string status;      // only logged; empty when absent
  bool reused = false;     // the session already ran on this account
  bool operator==(const LiveStart&) const = default;
};

// POST {origin}/v1/live/start with the ready JSON body. A 2xx answer that does
// not read (or names no valid session id) is Unreachable with
// "unexpected answer from /v1/live/start: {why}".
boost::asio::awaitable<tl::expected<LiveStart, ApiError>> start_live(Api api, std::string body);

// PATCH {origin}/v1/meeting-sessions/{id} with {"status":"completed"}.
boost::asio::awaitable<tl::expected<EndOutcome, ApiError>> end_session(Api api, std::string session_id);
// GET {origin}/v1/users/me.
boost::asio::awaitable<tl::expected<Me, ApiError>> who_am_i(Api api);
// GET {origin}/v1/live/notetaker?app=..&call_started_at=..[&meet_code=..]; none: no notetaker records it.
boost::asio::awaitable<tl::expected<std::optional<NotetakerSeen>, ApiError>> notetaker_for_call(
    Api api, std::string app, std::string call_started_at, std::optional<std::string> meet_code);
// GET {origin}/v1/meeting-sessions/{id}/summaries?summary_type=full_summary.
boost::asio::awaitable<tl::expected<ReportState, ApiError>> report_state(Api api, std::string session_id);
// POST {origin}/v1/meeting-sessions/{id}/screen-moments with the ready
// multipart body; the caller sends it with `send` and reads the answer.
Request post_screen_moment(const Api& api, std::string_view session_id, std::string_view boundary, std::string body);

// The answer readers (pure).
EndOutcome read_end_outcome(std::string_view body);
// The object form in any key order (unknown keys passed over) or the array
// [session_id, status, reused] (a short array fills the rest as absent). The
// session id goes into paths and addresses, so one that is not a valid id
// makes the answer unreadable.
runtime::Result<LiveStart> read_live_start(std::string_view body);
runtime::Result<Me> read_me(std::string_view body);
runtime::Result<std::optional<NotetakerSeen>> read_notetaker(std::string_view body);
ReportState read_report_state(std::string_view body);
LanguageChoice language_choice(std::string_view text);

// The error of a request that was not built because an id is not valid.
inline constexpr const char* not_a_meeting_id = "that is not a meeting id, so nothing was sent";

}  // namespace tessaril::api
