#pragma once
// Installing a new version of the program from a bundle whose signature the
// update code has checked, and starting the installed program in place of
// this one.
#include "runtime/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaril::platform {

using runtime::Result;

// The updater's own arguments of the program. With the first, the program
// only answers its version on standard output and exits 0, touching nothing
// (no window, no file of its own, no single-instance claim, no network): the
// install starts a new version so once before it switches to it. The second
// tells a program started again after its update could not start, or did
// not come up, that the update failed. The third (followed by a descriptor)
// starts a new version on trial: it stays only once it has come up and said
// so on that descriptor. The fourth starts the version that ran as the
// trial's watcher, which touches nothing of the user's.
inline constexpr const char* update_check_argument = "--update-check";
inline constexpr const char* update_failed_argument = "--update-failed";
inline constexpr const char* update_trial_argument = "--update-trial";
inline constexpr const char* update_watch_argument = "--update-watch";

class Installer {
 public:
  virtual ~Installer() = default;
  // Whether this program runs from an install of its own that it may update;
  // the error says why not (run from a build folder, say). Any thread.
  [[nodiscard]] virtual Result<> check_installed() const = 0;
  // The path that starts this program now and, once installed, whatever
  // version is installed later (what a start at log-in should name). Any thread.
  virtual std::filesystem::path launch_path() const = 0;
  // Installs `bundle` as `version` and makes it the one that starts from now
  // on, on trial until it has come up; gives the path of its program. Its
  // program must answer the check start (`update_check_argument`) with
  // `version` before the switch. A failure leaves the running version and
  // what starts next as they were.
  // Blocks (files, the check start): the blocking pool only.
  [[nodiscard]] virtual Result<std::filesystem::path> install(std::string_view bundle, const std::string& version) = 0;
  // After the installed `version` could not be started: the running version
  // starts from now on again and the installed one's folder (and its trial)
  // goes; gives the
  // running program's path. Blocks (files): the blocking pool, or the main
  // thread once its event loop has ended.
  [[nodiscard]] virtual Result<std::filesystem::path> roll_back(const std::string& version) = 0;
};

}  // namespace tessaril::platform
