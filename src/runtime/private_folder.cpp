#include "runtime/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessaril::files {

runtime::Result<> make_private_folder(const std::filesystem::path& folder) {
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

}  // namespace tessaril::files
