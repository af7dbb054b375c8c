#pragma once
// The session start's talk with the service, as plain decisions: the title
// and body of the start request, whether the start carries on a session that
// ran before a restart or records alongside the account's notetaker, and what
// each answer of the service makes the start do. The start itself (capture,
// sockets, the session record) acts on these.
#include "app/local_state.h"
#include "detect/call.h"
#include "recorder/state/call_records.h"
#include "recorder/state/core.h"
#include "runtime/clock.h"
#include "service/api/api_types.h"
#include "service/api/endpoints.h"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaril::recorder {

// The title sent when none was typed: "Teams call", …, "Live desktop call" without an application.
std::string_view default_title(std::optional<detect::CallApp> app);
// The typed title without its surrounding blanks, or the default when that leaves nothing.
std::string start_title(const std::optional<std::string>& hand_title, std::optional<detect::CallApp> app);

// What the start request says about the call.
struct StartBody {
  std::string title;
  std::optional<detect::CallApp> app;  // none: no call application
  std::optional<std::string> meet_code;
  runtime::WallTime call_started{};
  std::optional<std::string> continues;  // the session this start carries on
  bool manual = false;
  bool force = false;
  bool operator==(const StartBody&) const = default;
};

// The compact JSON body: title, disclosed, app, meet_code, call_started_at,
// continues, manual, force, in that order, with null for what is absent.
std::string start_body_json(const StartBody& body);

// The session saved in state.json that a start of the same call carries on:
// same portal origin, application, meet code and browser, seen at most
// 180,000 ms ago. The saved call start replaces the call's own when it reads.
struct Continuation {
  std::string session_id;
  std::optional<runtime::WallTime> call_started;
  bool operator==(const Continuation&) const = default;
};
std::optional<Continuation> continuation_of(const std::optional<app::ActiveCall>& saved,
                                            const std::optional<TrackedCall>& call, std::string_view origin,
                                            std::int64_t now_ms);

// A manual start that met the account's notetaker recording (SecondPress):
// a second press within a minute records alongside it.
inline constexpr std::chrono::seconds second_press_window{60};
// Whether this press is that second press: at most 60 s after the first (a
// clock that went back counts as no time), for the same call or again for no call.
bool notetaker_fresh(const std::optional<SecondPress>& memory, const std::optional<TrackedCall>& call,
                     runtime::MonoTime now);
// Every manual start takes the memory (it is empty afterwards) and forces
// when it was that second press.
bool take_second_press(std::optional<SecondPress>& memory, const std::optional<TrackedCall>& call,
                       runtime::MonoTime now);

// Everything the body needs, decided in the start's order: the continued
// session and its call start, the force flag, the title.
StartBody make_start_body(const std::optional<TrackedCall>& call, const std::optional<std::string>& hand_title,
                          bool manual, bool force, const std::optional<Continuation>& continued,
                          runtime::WallTime now);

// The built-in sentence of a waiting code.
std::string_view waiting_message(std::string_view code);
// The wait before asking again: the service's seconds held between 5 and 60, else 30.
std::chrono::seconds waiting_retry(std::optional<std::uint64_t> retry_after);
inline constexpr std::chrono::seconds unreachable_retry{20};

inline constexpr const char* busy_text = "A recording is already running.";
inline constexpr const char* updating_text = "Tessaril is updating and starts again in a few seconds.";
inline constexpr const char* joined_running_text = "Joined the meeting already in progress on this account.";
// The warning after a manual start found the account's notetaker recording.
std::string_view notetaker_press_text(bool shortcut_on);

namespace start_answer {
// The service opened the session.
struct Opened {
  api::LiveStart start;
};
// A manual start met the account's notetaker recording this meeting.
struct NotetakerRecords {
  std::optional<std::string> notetaker_session;
};
// A detected call waits: asked again after `after`.
struct Wait {
  std::string code;
  std::string message;
  std::chrono::seconds after{};
  std::optional<std::string> notetaker_session;  // only for "notetaker_recording"
};
// A detected call's re-ask got no answer; the waiting record is asked again in 20 s.
struct AskAgain {
  std::string error;
};
// A detected call's start got no answer; the next start waits 20 s.
struct StartLater {
  std::string error;
};
// Nothing records; the text goes to the user.
struct Failed {
  std::string text;
  bool sign_out = false;  // the service refused the token
};
}  // namespace start_answer
using StartAnswer = std::variant<start_answer::Opened, start_answer::NotetakerRecords, start_answer::Wait,
                                 start_answer::AskAgain, start_answer::StartLater, start_answer::Failed>;

// What the service's answer makes the start do. `manual`: a press of Record
// or the shortcut; `waiting`: a detected call that already waits (a re-ask).
StartAnswer read_start_answer(const tl::expected<api::LiveStart, api::ApiError>& answer, bool manual, bool waiting);

// The socket origin under the portal origin: https → wss, http → ws, else wss in front.
std::string socket_origin(std::string_view portal_origin);

// The start notification's body; none for a press of Record (the user sees the page).
std::optional<std::string_view> start_notification_body(StartOrigin origin,
                                                        const std::optional<std::string>& waited_code);
inline constexpr const char* start_notification_title = "Tessaril is recording";
// The sessions already announced: the newest 20 are remembered.
inline constexpr std::size_t announced_sessions_kept = 20;
bool was_announced(const std::vector<std::string>& announced, std::string_view session_id);
void remember_announced(std::vector<std::string>& announced, std::string session_id);

}  // namespace tessaril::recorder
