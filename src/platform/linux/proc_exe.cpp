#include "platform/linux/proc_exe.h"

#include "runtime/text.h"

#include <unistd.h>

#include <array>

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

}  // namespace tessaril::platform::linux_proc
