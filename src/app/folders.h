#pragma once
// The application's folders: roaming data (settings.json, state.json,
// window.json) in $XDG_CONFIG_HOME/<identifier>, local data (logship.json,
// models) in $XDG_DATA_HOME/<identifier>, the log in <local>/logs; the
// runtime folder (single-instance lock and socket, tray pictures) in
// $XDG_RUNTIME_DIR/<identifier>, or <cache>/<identifier>/run with mode 0700.
#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessaril::app {

struct AppFolders {
  std::filesystem::path roaming;
  std::filesystem::path local;
  std::filesystem::path logs;
  std::filesystem::path runtime;
};

using GetEnv = std::function<std::optional<std::string>(const char* name)>;
GetEnv process_env();

// None when no home folder can be found (neither XDG variables nor HOME).
std::optional<AppFolders> app_folders(const std::string& identifier, const GetEnv& env = process_env());

// Creates a folder only this user may enter (mode 0700) when it is missing,
// with the folders that lead to it; the error names the folder that failed.
tl::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

}  // namespace tessaril::app
