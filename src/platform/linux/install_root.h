#pragma once
// What the installer, the unpacking and the trial share of an install root:
// its names, what a version's folder may be called, where a program's root
// is, the switch of `current` and the flush of what was written. Internal to
// those three files.
#include "platform/linux/proc_exe.h"
#include "runtime/log.h"
#include "runtime/result.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaril::platform::linux_install {

inline constexpr const char* link_name = "current";
inline constexpr std::string_view incoming_prefix = ".incoming-";
inline constexpr std::string_view link_prefix = ".current-";
inline constexpr const char* trial_name = "trial";
inline constexpr std::string_view trial_prefix = ".trial-";

inline std::string system_error(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// A version as a folder name: a digit, then digits, letters, ".", "+" and
// "-" (so never the link's own name, nor a hidden or parent folder).
inline bool is_version_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() < '0' || name.front() > '9') return false;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

inline runtime::Result<> sync_path(const std::filesystem::path& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return tl::unexpected(system_error(path.c_str(), errno));
  const int rc = fsync(fd);
  const int error = errno;
  close(fd);
  if (rc != 0) return tl::unexpected(system_error(path.c_str(), error));
  return {};
}

// The root's own entries written so far reach the disk; a failure is only logged.
inline void sync_root(const std::filesystem::path& root) {
  if (auto synced = sync_path(root, O_RDONLY | O_DIRECTORY); !synced)
    log::get("update")->warn("the install folder was not flushed to the disk: {}", synced.error());
}

inline std::string random_suffix() {
  std::array<unsigned char, 6> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The switch of `current` to `version`: a new link beside the old one,
// renamed over it at once, and the folder flushed (a failure of that only logged).
inline runtime::Result<> point_link_at(const std::filesystem::path& root, const std::string& version) {
  const std::filesystem::path next_link = root / (std::string(link_prefix) + random_suffix());
  if (symlink(version.c_str(), next_link.c_str()) != 0) return tl::unexpected(system_error(next_link.c_str(), errno));
  if (rename(next_link.c_str(), (root / link_name).c_str()) != 0) {
    const int error = errno;
    unlink(next_link.c_str());
    return tl::unexpected(system_error((root / link_name).c_str(), error));
  }
  sync_root(root);
  return {};
}

// The install root of `program` run from the folder of `version`
// (<root>/<version>/bin/<program>); empty when it is run from no such folder.
inline std::filesystem::path root_of(const std::filesystem::path& program, const std::string& version) {
  const std::filesystem::path bin = program.parent_path();
  const std::filesystem::path version_folder = bin.parent_path();
  const std::filesystem::path root = version_folder.parent_path();
  if (program.empty() || bin.filename() != "bin" || version_folder.filename() != version || root == version_folder)
    return {};
  return root;
}

// Removes the folder of `version` from the root, unless a process still runs
// a program of it: then it stays, and the log says so. False when it stays.
inline bool remove_version_folder(const std::filesystem::path& root, const std::string& version) {
  const std::filesystem::path folder = root / version;
  if (const auto running = linux_proc::processes_running_from(folder); !running.empty()) {
    log::get("update")->warn("the folder of Tessaril {} stays: process {} runs from it", version, running.front());
    return false;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) log::get("update")->info("the folder of Tessaril {} was not removed: {}", version, ec.message());
  return !ec;
}

}  // namespace tessaril::platform::linux_install
