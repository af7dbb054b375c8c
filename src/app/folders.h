#pragma once
// The application's folders: roaming data (settings.json, state.json,
// window.json) in $XDG_CONFIG_HOME/<identifier>, local data (logship.json,
// models) in $XDG_DATA_HOME/<identifier>, the log in <local>/logs; the
// runtime folder (single-instance lock and socket, tray pictures) in
// $XDG_RUNTIME_DIR/<identifier>, or <cache>/<identifier>/run with mode 0700
// when that is unset or the folder there is not private.
#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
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

using GetEnv = std::function<std::optional<std::string>(const char* name)>;
GetEnv process_env();

// None when no home folder can be found (neither XDG variables nor HOME).
std::optional<AppFolders> app_folders(const std::string& identifier, const GetEnv& env = process_env());

// Creates a folder only this user may enter (mode 0700) when it is missing,
// with the folders that lead to it, and checks that the folder is private: a
// folder (not a link) of this user that nobody else may read, write or
// enter. The error names the folder and what is wrong with it.
tl::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// The runtime folder made private: `runtime`, else `runtime_fallback`. Each
// folder refused gives a warning; none when neither can be used.
struct RuntimeFolder {
  std::optional<std::filesystem::path> folder;
  std::vector<std::string> warnings;
};
RuntimeFolder private_runtime_folder(const AppFolders& folders);

}  // namespace tessaril::app
