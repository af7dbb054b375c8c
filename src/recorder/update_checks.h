#pragma once
// What the recorder reads of the update's state to decide on automatic
// downloads and installs.
#include "app/app_state.h"
#include "app/process_wide.h"
#include "app/update_records.h"
#include "recorder/state/core.h"

#include <chrono>
#include <optional>
#include <string>

namespace tessaril::recorder {

inline constexpr std::chrono::seconds auto_download_interval{3600};

// Whether the downloaded installer is of this version.
bool is_downloaded_version(app::ProcessWide& process, const std::string& version);

struct OfferCheck {
  bool offer_pending = false;  // an update is offered and its version is not the downloaded one
  update::UpdateDownload download;
  std::optional<std::string> version;  // the offered version
};
OfferCheck offered_not_downloaded(RecorderCore& core);

// With `auto_update` on: the download is ready, or an offer not yet
// downloaded waits (download state none or website) and the last automatic
// download began an hour ago or never.
bool download_offered(RecorderCore& core, const app::Settings& settings);

}  // namespace tessaril::recorder
