#include "platform/linux/proc_exe.h"

#include "runtime/text.h"

#include <unistd.h>

#include <array>
#include <system_error>

namespace tessaril::platform::linux_proc {

std::string exe_name_of_path(std::string_view path) {
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return text::utf8_lossy(path);
}

std::string exe_name_of(std::int64_t pid) {
  if (pid <= 0) return {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> buffer{};
  const auto n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return exe_name_of_path(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

std::vector<std::int64_t> processes_running_from(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::string inside = std::filesystem::weakly_canonical(folder, ec).string() + "/";
  std::vector<std::int64_t> out;
  if (ec) return out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::array<char, 4096> buffer{};
    const auto n = ::readlink((entry.path() / "exe").c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) continue;
    std::string_view path(buffer.data(), static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
    if (path.starts_with(inside)) out.push_back(std::stoll(name));
  }
  return out;
}

}  // namespace tessaril::platform::linux_proc
