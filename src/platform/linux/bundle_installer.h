#pragma once
// The installer on Linux: an install root of the user's own holds one folder
// per version and a link `current` to the one that starts. A bundle (a
// .tar.gz of an install folder) is unpacked into a new folder named after its
// version, checked once more, and then `current` is switched to it by one
// rename; the version it replaced stays until the next install succeeds.
// A program not run from such a folder (from a build folder, say) is not an
// installed one.
//
// A new version is on trial until it has come up: the install leaves a
// record `trial` in the install root (the version that ran and the new one),
// locked by whoever watches the trial. The version that ran starts the new
// one in its own place, and a watcher of its own program beside it; the new
// version, once it has come up, removes the record and tells the watcher. A
// new version that ends first, or has not said so within the trial's limit,
// is ended; `current` goes back to the version that ran, the new folder and
// the record go, and the version that ran starts again, told that the update
// failed. A start that finds its own version's record unlocked (nobody
// watches it: the computer went off during the trial) goes back the same way.
#include "platform/installer.h"
#include "runtime/clock.h"
#include "runtime/thread_wait.h"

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
  std::chrono::milliseconds trial_limit{30'000};  // for the new version to say it has come up
  // The program that watches a trial (`update_watch_argument`); empty: `program`.
  std::filesystem::path watcher = {};
};

class BundleInstaller : public Installer {
 public:
  // Starts the `program` that `install` gave, on trial, in place of this
  // process, once this process has let go of its single-instance claim: a
  // watcher (this version's program) starts beside it first. When it cannot
  // be started, the running version is put back and starts again instead,
  // told that the update failed (`update_failed_argument`). Returns only
  // when neither could be started.
  [[nodiscard]] virtual Result<> start_on_trial(const std::filesystem::path& program) = 0;
};

std::unique_ptr<BundleInstaller> make_bundle_installer(BundleInstallerOptions options);

// The running program's real path (/proc/self/exe); empty when unknown.
std::filesystem::path running_program();

// Starts `program` in place of this process, with `arguments` and the same
// environment; every open file of this process but `kept` is closed for it.
// Returns only when it could not be started, with the system's reason.
Result<> exec_program(const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
                      const std::vector<int>& kept = {});

// The descriptor a start on trial was given to say it has come up
// (`update_trial_argument` <fd>); it is kept from the programs this one
// starts. None for any other start.
std::optional<int> trial_descriptor(int argc, const char* const* argv);

// Said by the new version on trial once it has come up: its record goes
// (so no later start goes back) and its watcher hears it on `descriptor`.
// `program` is the running program's real path. Blocks (files).
[[nodiscard]] Result<> confirm_trial(const std::filesystem::path& program, const std::string& version, int descriptor);

// At a start that is no trial's, before anything else: when `version`'s
// trial was never confirmed and nobody watches it, the version that ran
// before it is put back and started in place of this process, told that the
// update failed (returns only when it could not be started, with the
// reason). When this is the version that ran and going back from a trial was
// cut short, it is finished here: gives true, and this start tells the user
// the update failed. False: nothing to go back from.
[[nodiscard]] Result<bool> go_back_from_unconfirmed_trial(const std::filesystem::path& program, const std::string& version);

// How a trial ended, as its watcher saw it.
enum class TrialEnd {
  confirmed,   // the new version came up and said so
  stood_down,  // the version that ran could not start it and goes back itself
  ended,       // the new version ended (or crashed) before it said so
  timed_out,   // it did not say so within the limit
};
// What a trial's watcher hears, changed by the threads that listen.
struct TrialNews {
  runtime::ThreadCondition condition;
  bool confirmed = false, stood_down = false, ended = false;  // under `condition`
};
// Waits for the trial that began at `started` to end: what the new version
// said first, else its end, else the limit on `clock`. A plain thread only.
TrialEnd await_trial(runtime::Clock& clock, runtime::MonoTime started, std::chrono::milliseconds limit, const TrialNews& news);

// The watcher's own start (`update_watch_argument` and what follows it):
// gives its exit code, or starts the version that ran in its place after
// going back.
int watch_trial(int argc, const char* const* argv);

// Starts `program` with `update_check_argument` and waits at most `limit`
// for it to exit 0 with `version` (and nothing else but white space) on its
// standard output; the error says what it did instead. Blocks.
[[nodiscard]] Result<> check_start(const std::filesystem::path& program, const std::string& version, std::chrono::milliseconds limit);

}  // namespace tessaril::platform::linux_install
