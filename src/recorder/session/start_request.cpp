#include "recorder/session/start_request.h"

#include "recorder/calls/active_call.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/time_text.h"
#include "service/api/api.h"

#include <algorithm>
#include <utility>

namespace tessaril::recorder {

std::string_view default_title(std::optional<detect::CallApp> app) {
  if (!app) return "Live desktop call";
  switch (*app) {
    case detect::CallApp::teams: return "Teams call";
    case detect::CallApp::zoom: return "Zoom call";
    case detect::CallApp::meet: return "Google Meet call";
    case detect::CallApp::webex: return "Live Webex call";
    case detect::CallApp::slack: return "Live Slack call";
    case detect::CallApp::browser: return "Live browser call";
  }
  return "Live desktop call";
}

std::string start_title(const std::optional<std::string>& hand_title, std::optional<detect::CallApp> app) {
  if (hand_title) {
    auto trimmed = text::trim_whitespace(*hand_title);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(default_title(app));
}

std::string start_body_json(const StartBody& body) {
  auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
  };
  json::Json out = json::Json::object();
  out["title"] = body.title;
  out["disclosed"] = true;
  out["app"] = body.app ? json::Json(std::string(detect::call_app_key(*body.app))) : json::Json(nullptr);
  out["meet_code"] = text_or_null(body.meet_code);
  out["call_started_at"] = timefmt::rfc3339_utc(body.call_started);
  out["continues"] = text_or_null(body.continues);
  out["manual"] = body.manual;
  out["force"] = body.force;
  return json::dump_compact(out);
}

std::optional<Continuation> continuation_of(const std::optional<app::ActiveCall>& saved,
                                            const std::optional<TrackedCall>& call, std::string_view origin,
                                            std::int64_t now_ms) {
  if (!saved || !call) return std::nullopt;
  if (!same_call(*saved, origin, detect::call_app_key(call->app), call->meet_code, call->browser, now_ms))
    return std::nullopt;
  return Continuation{saved->session_id, timefmt::parse_rfc3339(saved->call_started_at)};
}

bool notetaker_fresh(const std::optional<SecondPress>& memory, const std::optional<TrackedCall>& call,
                     runtime::MonoTime now) {
  if (!memory) return false;
  const auto elapsed = now > memory->pressed_at ? now - memory->pressed_at : runtime::MonoTime::duration::zero();
  if (elapsed > second_press_window) return false;
  if (!memory->call && !call) return true;
  return memory->call && call && same_call_key(*memory->call, *call);
}

bool take_second_press(std::optional<SecondPress>& memory, const std::optional<TrackedCall>& call,
                       runtime::MonoTime now) {
  const auto taken = std::exchange(memory, std::nullopt);
  return notetaker_fresh(taken, call, now);
}

StartBody make_start_body(const std::optional<TrackedCall>& call, const std::optional<std::string>& hand_title,
                          bool manual, bool force, const std::optional<Continuation>& continued,
                          runtime::WallTime now) {
  StartBody body;
  const std::optional<detect::CallApp> app = call ? std::optional(call->app) : std::nullopt;
  body.title = start_title(hand_title, app);
  body.app = app;
  if (call) body.meet_code = call->meet_code;
  body.call_started = call ? call->since : now;
  if (continued) {
    body.continues = continued->session_id;
    if (call && continued->call_started) body.call_started = *continued->call_started;
  }
  body.manual = manual;
  body.force = manual && force;
  return body;
}

std::string_view waiting_message(std::string_view code) {
  if (code == "notetaker_recording")
    return "Your notetaker is recording this meeting. If it leaves, Tessaril records the rest from this computer.";
  if (code == "notetaker_joining")
    return "Your notetaker is joining this meeting. If it is not let in, Tessaril records it from this computer.";
  if (code == "meeting_in_progress")
    return "Another recording of yours is live. Tessaril records this call once that one ends.";
  return "Tessaril asks again in a moment.";
}

std::chrono::seconds waiting_retry(std::optional<std::uint64_t> retry_after) {
  if (!retry_after) return std::chrono::seconds(30);
  return std::chrono::seconds(std::clamp<std::uint64_t>(*retry_after, 5, 60));
}

std::string_view notetaker_press_text(bool shortcut_on) {
  if (shortcut_on)
    return "Your notetaker is already recording this meeting. Press Record or Ctrl+Alt+Shift+R again within a "
           "minute to record on this computer as well.";
  return "Your notetaker is already recording this meeting. Press Record again within a minute to record on this "
         "computer as well.";
}

namespace {

bool is_waiting_code(std::string_view code) {
  return code == "notetaker_recording" || code == "meeting_in_progress" || code == "notetaker_joining";
}

}  // namespace

StartAnswer read_start_answer(const tl::expected<api::LiveStart, api::ApiError>& answer, bool manual, bool waiting) {
  using namespace start_answer;
  if (answer) return Opened{*answer};
  const api::ApiError& error = answer.error();
  if (const auto* refused = std::get_if<api::Refused>(&error); refused && refused->status == 409 && refused->code) {
    const std::string& code = *refused->code;
    if (manual && code == "notetaker_recording") return NotetakerRecords{refused->session_id};
    if (!manual && is_waiting_code(code)) {
      std::string message(text::trim_whitespace(refused->message));
      if (message.empty() || message == api::server_refused_message("", 409)) message = waiting_message(code);
      std::optional<std::string> notetaker;
      if (code == "notetaker_recording") notetaker = refused->session_id;
      return Wait{code, std::move(message), waiting_retry(refused->retry_after), std::move(notetaker)};
    }
  }
  if (std::holds_alternative<api::Unreachable>(error) && !manual) {
    if (waiting) return AskAgain{api::describe_error(error)};
    return StartLater{api::describe_error(error)};
  }
  return Failed{api::describe_error(error), std::holds_alternative<api::SignedOut>(error)};
}

std::string socket_origin(std::string_view portal_origin) {
  if (portal_origin.starts_with("https://")) return "wss://" + std::string(portal_origin.substr(8));
  if (portal_origin.starts_with("http://")) return "ws://" + std::string(portal_origin.substr(7));
  return "wss://" + std::string(portal_origin);
}

std::optional<std::string_view> start_notification_body(StartOrigin origin,
                                                        const std::optional<std::string>& waited_code) {
  switch (origin) {
    case StartOrigin::record_press: return std::nullopt;
    case StartOrigin::shortcut:
      return "Recording this call on this computer. Press Ctrl+Alt+Shift+R twice to stop and save.";
    case StartOrigin::tick:
      if (waited_code == "notetaker_recording")
        return "The notetaker is no longer recording this meeting, so Tessaril is recording the rest of it on this "
               "computer.";
      if (waited_code == "notetaker_joining")
        return "The notetaker couldn't get into this meeting, so Tessaril is recording it on this computer.";
      break;
  }
  return "Recording this call on this computer. Stop it from the Tessaril bar.";
}

bool was_announced(const std::vector<std::string>& announced, std::string_view session_id) {
  return std::find(announced.begin(), announced.end(), session_id) != announced.end();
}

void remember_announced(std::vector<std::string>& announced, std::string session_id) {
  announced.push_back(std::move(session_id));
  if (announced.size() > announced_sessions_kept)
    announced.erase(announced.begin(), announced.end() - announced_sessions_kept);
}

}  // namespace tessaril::recorder
