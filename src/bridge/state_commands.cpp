#include "bridge/state_commands.h"

#include "app/app_state.h"
#include "platform/opener.h"
#include "stream/transcript_json.h"

#include <system_error>

namespace tessaril::bridge {
namespace {

using json::Json;
using Fail = tl::unexpected<std::string>;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

CommandResult get_state(const app::AppState& state) { return app::desktop_state_json(state.status.copy()); }

CommandResult get_settings(const app::AppState& state) {
  return app::settings::settings_json(app::settings::snapshot(state.settings));
}

CommandResult get_transcript(const app::AppState& state) {
  return live::transcript_snapshot_json(state.transcript.with(app::transcript_snapshot));
}

Json desktop_info_json(const app::DesktopState& status) {
  Json out = Json::object();
  out["version"] = status.version;
  out["platform"] = status.platform;
  out["recording"] = app::recording_is_on(status.phase);
  out["session_id"] = optional_text(status.session_id);
  out["waiting"] = status.waiting ? Json(status.waiting->code) : Json(nullptr);
  out["started_at"] = status.started_at ? Json(*status.started_at) : Json(nullptr);
  return out;
}

CommandResult desktop_info(const app::AppState& state) {
  // Only the six values are copied under the status lock.
  app::DesktopState facts = state.status.with([](const app::DesktopState& s) {
    app::DesktopState copy;
    copy.version = s.version;
    copy.platform = s.platform;
    copy.phase = s.phase;
    copy.session_id = s.session_id;
    if (s.waiting) copy.waiting = app::WaitingInfo{s.waiting->code, {}, 0, std::nullopt, false};
    copy.started_at = s.started_at;
    return copy;
  });
  return desktop_info_json(facts);
}

CommandResult get_auth_token(const app::AppState& state) { return optional_text(app::stored_token(state.token)); }

CommandResult open_log_folder(const std::optional<std::filesystem::path>& folder, platform::Opener& opener) {
  if (!folder) return Fail(std::string("the log folder is not known: neither XDG_DATA_HOME nor HOME is set"));
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  // The file browser opens a folder and a link to one alike.
  std::error_code error;
  const auto attributes = std::filesystem::status(*folder, error);
  if (error || !std::filesystem::exists(attributes)) {
    return Fail(error ? error.message() : std::string("the log folder could not be made"));
  }
  auto opened = opener.open(folder->string());
  if (!opened) return Fail(opened.error());
  return Json(nullptr);
}

void register_state_commands(Dispatcher& dispatcher, StateCommandNeeds needs) {
  dispatcher.add_with_state("get_state", no_args, get_state);
  dispatcher.add_with_state("get_settings", no_args, get_settings);
  dispatcher.add_with_state("get_transcript", no_args, get_transcript);
  dispatcher.add_with_state("desktop_info", no_args, desktop_info);
  dispatcher.add_with_state("get_auth_token", no_args, get_auth_token);
  dispatcher.add_in_place("get_theme", [&dark = needs.portal_dark](const platform::PageCall&) -> CommandResult {
    return Json(dark.load());
  });
  dispatcher.add_in_place("open_log_folder", [&opener = needs.opener, folder = needs.log_folder](
                                                 const platform::PageCall&) -> CommandResult {
    return open_log_folder(folder ? folder() : std::nullopt, opener);
  });
}

}  // namespace tessaril::bridge
