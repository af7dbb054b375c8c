#include "app/desktop_state.h"

#include "app/record_json.h"
#include "build_config.h"

#include <array>

namespace tessaril::app {
namespace {

using json::Json;
using record_json::or_null;

Json text_json(std::string_view text) { return Json(std::string(text)); }

Json level_json(float level) { return json::f32(level); }

}  // namespace

json::Json detected_call_json(const detect::DetectedCall& call) {
  Json out = Json::object();
  out["app"] = text_json(detect::call_app_key(call.app));
  out["via"] = call.via;
  if (call.browser) out["browser"] = *call.browser;  // left out, not null, when there is none
  return out;
}

namespace {

Json models_json(const ModelStatus& m) {
  Json out = Json::object();
  out["fast_ready"] = m.fast_ready;
  out["accurate_ready"] = m.accurate_ready;
  out["downloading"] = m.downloading ? Json::array({m.downloading->first, m.downloading->second}) : Json(nullptr);
  out["error"] = or_null(m.error);
  out["unsupported"] = m.unsupported;
  return out;
}

Json notice_json(const Notice& n) {
  static constexpr std::array<std::string_view, 3> kinds{"info", "warn", "error"};
  Json out = Json::object();
  out["kind"] = text_json(kinds[static_cast<std::size_t>(n.kind)]);
  out["text"] = n.text;
  out["bar"] = n.bar;
  return out;
}

Json waiting_json(const WaitingInfo& w) {
  Json out = Json::object();
  out["code"] = w.code;
  out["message"] = w.message;
  out["retry_in"] = w.retry_in;
  out["notetaker_session"] = or_null(w.notetaker_session);
  out["listening"] = w.listening;
  return out;
}

Json offer_json(const update::UpdateOffer& o) {
  Json out = Json::object();
  out["version"] = o.version;
  out["url"] = o.url;
  return out;
}

Json download_json(const update::UpdateDownload& d) {
  namespace dl = update::download;
  Json out = Json::object();
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, dl::None>) {
          out["state"] = "none";
        } else if constexpr (std::is_same_v<S, dl::Checking>) {
          out["state"] = "checking";
        } else if constexpr (std::is_same_v<S, dl::Downloading>) {
          out["state"] = "downloading";
          out["percent"] = s.percent ? Json(static_cast<std::uint64_t>(*s.percent)) : Json(nullptr);
        } else if constexpr (std::is_same_v<S, dl::Ready>) {
          out["state"] = "ready";
          out["version"] = s.version;
        } else if constexpr (std::is_same_v<S, dl::AfterCall>) {
          out["state"] = "after_call";
          out["version"] = s.version;
        } else if constexpr (std::is_same_v<S, dl::Installing>) {
          out["state"] = "installing";
          out["version"] = s.version;
        } else if constexpr (std::is_same_v<S, dl::Website>) {
          out["state"] = "website";
          out["opened"] = s.opened;
        } else {
          static_assert(std::is_same_v<S, dl::Failed>);
          out["state"] = "failed";
          out["reason"] = s.reason;
        }
      },
      d);
  return out;
}

Json notetaker_json(const NotetakerInfo& n) {
  Json out = Json::object();
  out["session"] = n.session;
  out["since"] = or_null(n.since);
  out["title"] = or_null(n.title);
  return out;
}

template <typename T, typename Fn>
Json or_null_with(const std::optional<T>& value, Fn&& to_json) {
  return value ? to_json(*value) : Json(nullptr);
}

}  // namespace

std::string_view live_state_name(LiveState state) {
  static constexpr std::array<std::string_view, 5> names{"on", "off", "waiting", "after_call", "used_up"};
  return names[static_cast<std::size_t>(state)];
}

DesktopState initial_desktop_state() {
  DesktopState s;
  s.platform = platform_name;
  s.version = build::version;
  s.origin = build::portal_origin;
  return s;
}

bool bar_in_use(const DesktopState& s) {
  return recording_is_on(s.phase) || (s.notetaker_bar && s.notetaker.has_value());
}

std::optional<std::string> meeting_of_status(const DesktopState& s) {
  if (recording_is_on(s.phase)) return s.session_id;
  if (s.notetaker) return s.notetaker->session;
  return std::nullopt;
}

void push_status_line(DesktopState& state, std::string line) {
  state.lines.push_back(std::move(line));
  if (state.lines.size() > max_status_lines)
    state.lines.erase(state.lines.begin(), state.lines.end() - max_status_lines);
}

Json desktop_state_json(const DesktopState& s) {
  Json out = Json::object();
  out["phase"] = text_json(app::phase_name(s.phase));
  out["signed_in"] = s.signed_in;
  out["email"] = or_null(s.email);
  out["account_language"] = or_null(s.account_language);
  out["auto_record"] = s.auto_record;
  Json calls = Json::array();
  for (const auto& c : s.calls) calls.push_back(detected_call_json(c));
  out["calls"] = std::move(calls);
  out["app"] = or_null_with(s.app, [](detect::CallApp a) { return text_json(detect::call_app_key(a)); });
  out["via"] = or_null(s.via);
  out["title"] = or_null(s.title);
  out["session_id"] = or_null(s.session_id);
  out["started_at"] = or_null(s.started_at);
  out["starts_in"] = or_null(s.starts_in);
  out["ends_in"] = or_null(s.ends_in);
  out["stream"] = or_null_with(s.stream, [](app::StreamState st) { return text_json(app::stream_state_name(st)); });
  out["levels"] = Json::object();
  out["levels"]["mic"] = level_json(s.levels.mic);
  out["levels"]["meeting"] = level_json(s.levels.meeting);
  out["lines"] = s.lines;
  out["live"] = text_json(live_state_name(s.live));
  out["live_remaining"] = or_null(s.live_remaining);
  out["live_local"] = s.live_local;
  out["models"] = models_json(s.models);
  out["notice"] = or_null_with(s.notice, notice_json);
  out["after_call"] = s.after_call;
  out["last_report_url"] = or_null(s.last_report_url);
  out["held"] = s.held;
  out["paused"] = s.paused;
  out["muted"] = s.muted;
  out["waiting"] = or_null_with(s.waiting, waiting_json);
  out["update"] = or_null_with(s.update, offer_json);
  out["download"] = download_json(s.download);
  out["auto_update"] = s.auto_update;
  out["update_pressed"] = or_null(s.update_pressed);
  out["shortcut"] = text_json(shortcut_status_name(s.shortcut));
  out["capture_key"] = text_json(shortcut_status_name(s.capture_key));
  out["notetaker_bar"] = s.notetaker_bar;
  out["live_coaching"] = s.live_coaching;
  out["notetaker"] = or_null_with(s.notetaker, notetaker_json);
  out["stop_armed"] = or_null(s.stop_armed);
  out["mic"] = or_null(s.mic);
  out["platform"] = s.platform;
  out["version"] = s.version;
  out["origin"] = s.origin;
  return out;
}

void write_desktop_state_json(const DesktopState& state, std::string& out) {
  out += json::dump_compact(desktop_state_json(state));
}

}  // namespace tessaril::app
