#pragma once
// The application's folders: roaming data (settings.json, state.json,
// window.json) in $XDG_CONFIG_HOME/<identifier>, local data (logship.json,
// models) in $XDG_DATA_HOME/<identifier>, the log in <local>/logs; the
// runtime folder (single-instance lock and socket, tray pictures) in
// $XDG_RUNTIME_DIR/<identifier>, or <cache>/<identifier>/run with mode 0700.
#include "runtime/env.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tessaril::app {

struct AppFolders {
  std::filesystem::path roaming;
  std::filesystem::path local;
  std::filesystem::path logs;
  std::filesystem::path runtime;
};

// None when no home folder can be found (neither XDG variables nor HOME).
std::optional<AppFolders> app_folders(const std::string& identifier,
                                      const runtime::GetEnv& env = runtime::process_env());

}  // namespace tessaril::app
