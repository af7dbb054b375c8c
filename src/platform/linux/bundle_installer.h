#pragma once
// The installer on Linux: an install root of the user's own holds one folder
// per version and a link `current` to the one that starts. A bundle (a
// .tar.gz of an install folder) is unpacked into a new folder named after its
// version, checked once more, and then `current` is switched to it by one
// rename; the version it replaced stays until the next install succeeds.
// A program not run from such a folder (from a build folder, say) is not an
// installed one.
//
// A new version is on trial until it has come up (update_trial.h); the
// unpacking is bundle_unpack.h's.
#include "platform/exec_handover.h"
#include "platform/installer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::platform::linux_install {

struct BundleInstallerOptions {
  std::filesystem::path program;       // the running program's real path
  std::string running_version;
  std::string program_name = "tessaril-desktop";  // a bundle's program is bin/<program_name>
  std::uint64_t max_unpacked_bytes = 512ull << 20;
  std::size_t max_entries = 20'000;
  std::chrono::milliseconds check_limit{10'000};  // for the new program's answer to the check start
  std::chrono::milliseconds trial_limit{60'000};  // for the new version to say it has come up
  // The program that watches a trial (`update_watch_argument`); empty: `program`.
  std::filesystem::path watcher = {};
};

class BundleInstaller : public Installer {
 public:
  // Starts the `program` that `install` gave, on trial, in place of this
  // process, handing it `claim` (this process's single-instance claim, kept
  // through the exec): a watcher (this version's program) starts beside it
  // first, holding the claim too, so that whichever version runs next
  // adopts it. When it cannot be started, the running version is put back
  // and starts again instead, told that the update failed
  // (`update_failed_argument`). Returns only when neither could be started.
  [[nodiscard]] virtual Result<> start_on_trial(const std::filesystem::path& program, const ExecHandover& claim) = 0;
};

std::unique_ptr<BundleInstaller> make_bundle_installer(BundleInstallerOptions options);

// The running program's real path (/proc/self/exe); empty when unknown.
std::filesystem::path running_program();

// Starts `program` in place of this process, with `arguments` and the same
// environment; every open file of this process but `kept` is closed for it.
// `handed` goes with it too (its arguments after `arguments`). Returns only
// when it could not be started, with the system's reason.
Result<> exec_program(const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
                      std::vector<int> kept = {}, const ExecHandover& handed = {});

// Starts `program` with `update_check_argument` and waits at most `limit`
// for it to exit 0 with `version` (and nothing else but white space) on its
// standard output; the error says what it did instead. Blocks.
[[nodiscard]] Result<> check_start(const std::filesystem::path& program, const std::string& version, std::chrono::milliseconds limit);

}  // namespace tessaril::platform::linux_install
