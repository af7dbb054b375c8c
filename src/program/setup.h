#pragma once
// The setup step: run once on the main thread when the event loop is ready.
// It reads the program's files and the token, builds the one AppState,
// brings start at log-in in line, classifies
// a start after an update, builds the tray, adds the optional facilities,
// starts the long-lived tasks and opens the first window (or not).
#include "app/app_state.h"
#include "app/folders.h"
#include "runtime/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::program {


// What the setup step reaches beyond the records, in the order it uses them.
// An empty function is a facility this build does not have: a plugin that is
// missing is refused with "not available in this build", a task that is
// missing is not started.
struct SetupServices {
  std::function<app::TokenSlot()> load_token;
  std::function<void(std::shared_ptr<app::AppState>)> manage;          // hands the state to the window code
  std::function<void(app::SettingsStore&)> sync_login_start;           // only when launch_at_login is on
  // Only on a start again after an update that could not start: told the
  // update state.json noted, before the recorder starts.
  std::function<void(app::AppState&, const app::UpdateFrom&)> update_did_not_start;
  std::function<runtime::Result<>()> build_tray;                            // a failure ends the start
  std::function<runtime::Result<>()> add_shortcut_plugin;
  std::function<runtime::Result<>()> add_updater_plugin;
  std::function<runtime::Result<>()> add_link_plugin;
  std::function<void()> listen_links;                             // runs whether or not links were added
  std::function<std::vector<std::string>()> start_links;          // the links that started the program
  std::function<std::optional<std::string>(std::string_view link)> take_link;  // its portal address
  std::function<void(std::shared_ptr<app::AppState>)> start_recorder;
  std::function<void(std::shared_ptr<app::AppState>)> start_pending_ends;
  std::function<void(std::shared_ptr<app::AppState>)> start_update_task;
  std::function<bool(std::shared_ptr<app::AppState>)> start_log_shipping;  // false: its paths are not known
  std::function<void(std::shared_ptr<app::AppState>)> start_model_task;
  std::function<void()> watch_shortcut;                           // on the blocking pool, not awaited
  std::function<void(const std::optional<std::string>& address)> open_portal;
  std::function<void(const std::string& title, const std::string& body)> toast;
  // A new version on trial: the note about the update stays until it has come up.
  bool keep_update_note = false;
};

// The setup step. The error ends the start ("Failed to setup app: {error}").
runtime::Result<std::shared_ptr<app::AppState>> setup(bool minimized, const std::optional<app::AppFolders>& folders,
                                                           const SetupServices& services);

}  // namespace tessaril::program
