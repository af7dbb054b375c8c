#include "platform/linux/proc_exe.h"

#include "runtime/text.h"

#include <unistd.h>

#include <array>
#include <system_error>

namespace tessaril::platform::linux_proc {

namespace {

// A program file's path as a process's exe link shows it, with a trailing
// " (deleted)" (the file was removed or replaced since) removed.
std::string_view without_deleted(std::string_view path) {
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
  return path;
}

// What the exe link of the process folder `process` (/proc/<pid>) names;
// empty when it cannot be read.
std::string exe_link_of(const std::filesystem::path& process) {
  std::array<char, 4096> buffer{};
  const auto n = ::readlink((process / "exe").c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string exe_name_of_path(std::string_view path) {
  path = without_deleted(path);
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return text::utf8_lossy(path);
}

std::string exe_name_of(std::int64_t pid) {
  if (pid <= 0) return {};
  const std::string path = exe_link_of("/proc/" + std::to_string(pid));
  if (path.empty()) return {};
  return exe_name_of_path(path);
}

std::vector<std::int64_t> processes_running_from(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::string inside = std::filesystem::weakly_canonical(folder, ec).string() + "/";
  std::vector<std::int64_t> out;
  if (ec) return out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (without_deleted(exe_link_of(entry.path())).starts_with(inside)) out.push_back(std::stoll(name));
  }
  return out;
}

}  // namespace tessaril::platform::linux_proc
