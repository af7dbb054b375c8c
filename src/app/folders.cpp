#include "app/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessaril::app {

GetEnv process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<AppFolders> app_folders(const std::string& identifier, const GetEnv& env) {
  const auto home = env("HOME");
  auto base = [&](const char* var, const char* under_home) -> std::optional<std::filesystem::path> {
    // Relative XDG paths are invalid by the base-directory rules and are ignored.
    if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    if (home) return std::filesystem::path(*home) / under_home;
    return std::nullopt;
  };
  auto config = base("XDG_CONFIG_HOME", ".config");
  auto data = base("XDG_DATA_HOME", ".local/share");
  auto cache = base("XDG_CACHE_HOME", ".cache");
  if (!config || !data || !cache) return std::nullopt;
  AppFolders f;
  f.roaming = *config / identifier;
  f.local = *data / identifier;
  f.logs = f.local / "logs";
  if (auto rt = env("XDG_RUNTIME_DIR"); rt && (*rt)[0] == '/') {
    f.runtime = std::filesystem::path(*rt) / identifier;
  } else {
    f.runtime = *cache / identifier / "run";
  }
  f.runtime_fallback = *cache / identifier / "run";
  return f;
}

tl::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return tl::unexpected(folder.parent_path().string() + ": " + ec.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return tl::unexpected(folder.string() + ": " + std::strerror(errno));
  // An existing folder is used only when nobody else could have put, or can
  // take, what it holds (the single-instance socket).
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return tl::unexpected(folder.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(folder.string() + " is not a folder");
  if (st.st_uid != ::geteuid())
    return tl::unexpected(folder.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return tl::unexpected(folder.string() + " is open to other users (mode " + mode + ")");
  }
  return {};
}

RuntimeFolder private_runtime_folder(const AppFolders& folders) {
  RuntimeFolder out;
  auto made = make_private_folder(folders.runtime);
  if (made) {
    out.folder = folders.runtime;
    return out;
  }
  if (folders.runtime_fallback.empty() || folders.runtime_fallback == folders.runtime) {
    out.warnings.push_back("the runtime folder cannot be used: " + made.error());
    return out;
  }
  out.warnings.push_back("the runtime folder cannot be used: " + made.error() + "; using " +
                         folders.runtime_fallback.string() + " instead");
  if (auto fallback = make_private_folder(folders.runtime_fallback); !fallback) {
    out.warnings.push_back("the runtime folder cannot be used: " + fallback.error());
    return out;
  }
  out.folder = folders.runtime_fallback;
  return out;
}

}  // namespace tessaril::app
