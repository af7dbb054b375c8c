#pragma once
// The unpacking of a bundle (a .tar.gz of an install folder) into a new
// folder: only plain folders, files and links that stay inside it, whether
// by their text or by way of the bundle's other links; no hard links,
// devices, sparse files, absolute paths or "..", and no more than the limits.
// What was written is then read back from the disk and checked.
#include "runtime/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tessaril::platform::linux_install {

struct UnpackLimits {
  std::uint64_t max_unpacked_bytes;
  std::size_t max_entries;
};

using Digest = std::array<unsigned char, 32>;

struct Unpacked {
  std::map<std::string, Digest> files;  // relative path → digest of what was written
  std::set<std::string> paths;          // every path made: folders, files and links
};

// Unpacks `bundle` into the empty folder `into`; the error says what of the
// bundle was refused (what was written so far stays, for the caller to remove).
[[nodiscard]] runtime::Result<Unpacked> unpack_bundle(std::string_view bundle, const std::filesystem::path& into,
                                                      UnpackLimits limits);

// What was unpacked, read back from the disk: every file holds what was
// written (and reaches the disk), nothing else is there, and the program is
// an executable file.
[[nodiscard]] runtime::Result<> check_unpacked(const std::filesystem::path& folder, const Unpacked& unpacked,
                                               const std::string& program_name);

}  // namespace tessaril::platform::linux_install
