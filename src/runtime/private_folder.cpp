#include "runtime/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tessaril::files {

tl::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return tl::unexpected(folder.parent_path().string() + ": " + ec.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return tl::unexpected(folder.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace tessaril::files
