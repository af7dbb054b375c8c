#pragma once
// The page commands that read the shared state and answer at once, in the
// dispatcher's own call: the status snapshot, the settings, the live
// transcript, the desktop facts the portal asks for, the stored sign-in
// token, the portal's theme, and the log folder opened in the file browser.
// None waits on the recorder, the service or the network; each takes its
// lock only to copy a few values.
#include "bridge/dispatcher.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

namespace tessaril::app {
struct DesktopState;
}
namespace tessaril::platform {
class Opener;
}

namespace tessaril::bridge {

CommandResult get_state(const app::AppState& state);
CommandResult get_settings(const app::AppState& state);
CommandResult get_transcript(const app::AppState& state);
CommandResult desktop_info(const app::AppState& state);
CommandResult get_auth_token(const app::AppState& state);

// {version, platform, recording, session_id, waiting, started_at} of a snapshot.
json::Json desktop_info_json(const app::DesktopState& status);

// Makes the folder when it is missing (a failure there is ignored), then
// hands it to the system's file browser.
CommandResult open_log_folder(const std::optional<std::filesystem::path>& folder, platform::Opener& opener);

struct StateCommandNeeds {
  const std::atomic<bool>& portal_dark;  // the portal theme flag; set by set_theme, false at start
  platform::Opener& opener;
  std::function<std::optional<std::filesystem::path>()> log_folder;  // none when no folder is known
};

// Registers get_state, get_settings, get_transcript, desktop_info,
// get_auth_token, get_theme and open_log_folder, all in place.
void register_state_commands(Dispatcher& dispatcher, StateCommandNeeds needs);

}  // namespace tessaril::bridge
