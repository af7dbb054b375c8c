#pragma once
// Installing a downloaded version: the recorder hands the version over, the
// install runs on the blocking pool (the bundle's signature checked once more
// just before it is unpacked), and the program starts again as the new
// version. A failed install leaves the running version as it was, forgets the
// note about the update in state.json and tells the recorder why.
#include "app/app_state.h"
#include "app/update_records.h"
#include "platform/installer.h"
#include "runtime/result.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tessaril::update {

struct InstallNeeds {
  app::AppState* state = nullptr;  // state.json's note about the update
  DownloadRecords* records = nullptr;
  platform::Installer* installer = nullptr;
  std::string public_key;  // the configuration's
  std::string running;     // the running version
  // Runs `work` on the blocking pool.
  std::function<void(std::function<void()> work)> blocking;
  // Tells the recorder the install failed, waiting while its channel is full.
  std::function<void(std::string reason)> report_failed;
  // Ends this program and starts the installed one (`program`).
  std::function<void(std::filesystem::path program)> restart;
};

inline constexpr const char* download_gone_text = "the download is no longer here. Download it again";

// Takes the download out and starts its install; the download's absence (or
// another version in its place) as the error text. Any thread; returns at once.
runtime::Result<> install_downloaded(const InstallNeeds& needs, const std::string& version, bool after_call);

// The install itself; blocks. On the blocking pool only.
void install_task(const InstallNeeds& needs, const DownloadedSetup& setup, bool after_call);

}  // namespace tessaril::update
