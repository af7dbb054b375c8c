#include "app/folders.h"

#include "runtime/private_folder.h"

namespace tessaril::app {

std::optional<AppFolders> app_folders(const std::string& identifier, const runtime::GetEnv& env) {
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

RuntimeFolder private_runtime_folder(const AppFolders& folders) {
  RuntimeFolder out;
  auto made = files::make_private_folder(folders.runtime);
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
  if (auto fallback = files::make_private_folder(folders.runtime_fallback); !fallback) {
    out.warnings.push_back("the runtime folder cannot be used: " + fallback.error());
    return out;
  }
  out.folder = folders.runtime_fallback;
  return out;
}

}  // namespace tessaril::app
