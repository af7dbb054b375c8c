#pragma once
// The application's folders: roaming data (settings.json, state.json,
// window.json) in $XDG_CONFIG_HOME/<identifier>, local data (logship.json,
// models) in $XDG_DATA_HOME/<identifier>, the log in <local>/logs; the
// runtime folder (single-instance lock and socket, tray pictures) in
// $XDG_RUNTIME_DIR/<identifier>, or <cache>/<identifier>/run with mode 0700
// when that is unset or the folder there is not private.
#include "runtime/env.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::app {

struct AppFolders {
  std::filesystem::path roaming;
  std::filesystem::path local;
  std::filesystem::path logs;
  std::filesystem::path runtime;
  std::filesystem::path runtime_fallback;  // <cache>/<identifier>/run
};

// None when no home folder can be found (neither XDG variables nor HOME).
std::optional<AppFolders> app_folders(const std::string& identifier,
                                      const runtime::GetEnv& env = runtime::process_env());

// The runtime folder made private: `runtime`, else `runtime_fallback`. Each
// folder refused gives a warning; none when neither can be used.
struct RuntimeFolder {
  std::optional<std::filesystem::path> folder;
  std::vector<std::string> warnings;
};
RuntimeFolder private_runtime_folder(const AppFolders& folders);

}  // namespace tessaril::app
