#pragma once
// The messages of the recorder's request channel. Every other part of the
// program asks the recorder through one of these 26 kinds; those that need an
// answer carry a one-shot reply, which the recorder answers exactly once.
#include "app/shortcut_status.h"
#include "app/status_types.h"
#include "recorder/state/service_answers.h"
#include "runtime/reply.h"
#include "stream/stream_event.h"
#include "app/live_line.h"
#include "app/update_records.h"
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessaril::recorder {

// The phase and stream-state vocabulary belongs to the status records; the
// recorder is the one that writes it.
using app::RecorderPhase;
using app::StreamState;

// Success, or a failure text meant for the user.
using RecorderReply = runtime::ReplySender<runtime::Result<>>;

enum class UpdateNowAnswer { installing, after_call, downloading, newest, website };
std::string_view update_now_answer_name(UpdateNowAnswer answer);

// The request kinds. A reply that is empty (the tray's presses) wants no answer.
namespace request {
struct Start {
  RecorderReply reply;
  std::optional<std::string> title;
};
struct Stop { RecorderReply reply; };
struct ProbeCalls {};
struct SettingsChanged {};
struct AuthChanged {};
// What the session's audio stream reported, with the session it belongs to.
struct SocketEvent {
  std::string session_id;
  stream::StreamEvent event;
};
struct TranscriptLine {
  live::LiveEvent line;
  std::string session_id;
};
struct Quit {};
struct SetPaused {
  RecorderReply reply;
  bool paused = false;
};
struct SetMuted {
  RecorderReply reply;
  bool muted = false;
};
struct PendingEndSettled { EndOutcome outcome = EndOutcome::Kept; };
struct UpdateOffered { update::UpdateOffer offer; };
struct ReportLinkMoved {
  std::string old_link;
  std::string new_link;
};
struct NotetakerSession {
  std::string session_id;
  std::uint64_t number = 0;  // the waiting record's number
};
struct NotetakerAnswer {
  tl::expected<std::optional<NotetakerSeen>, ApiError> answer;
  std::uint64_t question_id = 0;
};
struct NotetakerAnswerAfterCall {
  std::string session_id;       // the notetaker's session for the call
  std::uint64_t generation = 0;  // the sign-in generation when the question was asked
  std::uint64_t card = 0;        // the "Back to your work" card's number
};
struct EndNotetaker {
  std::string session_id;
  RecorderReply reply;
};
struct ReportReady {
  std::string meeting_id;
  std::uint64_t generation = 0;  // the sign-in generation when the watch began
};
struct ShortcutPressed {};
struct ShortcutChanged { app::ShortcutStatus status = app::ShortcutStatus::off; };
struct CaptureScreen {};
struct CaptureKeyChanged { app::ShortcutStatus status = app::ShortcutStatus::off; };
struct DownloadState { update::UpdateDownload state; };
struct InstallUpdate { RecorderReply reply; };
struct UpdateFailed { std::string reason; };
struct UpdateNow {
  std::optional<update::UpdateOffer> offer;
  runtime::ReplySender<UpdateNowAnswer> reply;
};
}  // namespace request

using RecorderRequest =
    std::variant<request::Start, request::Stop, request::ProbeCalls, request::SettingsChanged,
                 request::AuthChanged, request::SocketEvent, request::TranscriptLine, request::Quit,
                 request::SetPaused, request::SetMuted, request::PendingEndSettled, request::UpdateOffered,
                 request::ReportLinkMoved, request::NotetakerSession, request::NotetakerAnswer,
                 request::NotetakerAnswerAfterCall, request::EndNotetaker, request::ReportReady,
                 request::ShortcutPressed, request::ShortcutChanged, request::CaptureScreen,
                 request::CaptureKeyChanged, request::DownloadState, request::InstallUpdate,
                 request::UpdateFailed, request::UpdateNow>;

// The recorder's channel holds at most this many requests.
inline constexpr std::size_t request_capacity = 64;

}  // namespace tessaril::recorder
