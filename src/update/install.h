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
#include <string_view>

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
// Why an update failed when its program was installed but did not start, so
// the version that ran started again.
inline constexpr const char* did_not_start_text = "the new version did not start on this computer";

// Takes the download out and starts its install; the download's absence (or
// another version in its place) as the error text. Any thread; returns at once.
runtime::Result<> install_downloaded(const InstallNeeds& needs, const std::string& version, bool after_call);

// The install itself; blocks. On the blocking pool only.
void install_task(const InstallNeeds& needs, const DownloadedSetup& setup, bool after_call);

// A start of the version that ran, again, because the update `from` noted
// could not start: the pages show that update as failed (with the way to
// the download page), and no automatic download tries its version again in
// this run. Before the recorder starts.
void show_failed_start(app::AppState& state, DownloadRecords& records, const app::UpdateFrom& from,
                       std::string_view website_origin);

}  // namespace tessaril::update
