#pragma once
// The installer on Linux: an install root of the user's own holds one folder
// per version and a link `current` to the one that starts. A bundle (a
// .tar.gz of an install folder) is unpacked into a new folder named after its
// version, checked once more, and then `current` is switched to it by one
// rename; the version it replaced stays until the next install succeeds.
// A program not run from such a folder (from a build folder, say) is not an
// installed one.
#include "platform/installer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tessaril::platform::linux_install {

struct BundleInstallerOptions {
  std::filesystem::path program;       // the running program's real path
  std::string running_version;
  std::string program_name = "tessaril-desktop";  // a bundle's program is bin/<program_name>
  std::uint64_t max_unpacked_bytes = 512ull << 20;
  std::size_t max_entries = 20'000;
};

std::unique_ptr<Installer> make_bundle_installer(BundleInstallerOptions options);

// The running program's real path (/proc/self/exe); empty when unknown.
std::filesystem::path running_program();

// Starts `program` in place of this process, with no arguments and the same
// environment; every open file of this process is closed for it. Returns
// only when it could not be started, with the system's reason.
Result<> exec_program(const std::filesystem::path& program);

}  // namespace tessaril::platform::linux_install
