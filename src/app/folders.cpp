#include "app/folders.h"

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
  return f;
}

}  // namespace tessaril::app
