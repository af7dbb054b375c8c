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
  // on; gives the path of its program. A failure leaves the running version
  // and what starts next as they were. Blocks (files): the blocking pool only.
  [[nodiscard]] virtual Result<std::filesystem::path> install(std::string_view bundle, const std::string& version) = 0;
};

}  // namespace tessaril::platform
