#pragma once
// Offering the download of the version that the update check found: a press
// of Download in the pages or the tray, or (not pressed) the automatic
// download. This build carries no self-updater, so every download attempt
// ends before the setup is fetched; a pressed one then falls back to the
// public website's download page, as any early failure of a press does.
#include "update/download_records.h"
#include "update/update_state.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tessaril::platform {
class Opener;
}
namespace tessaril::runtime {
class Clock;
}

namespace tessaril::update {

// The offer and what stands around it, copied from the status at one moment.
struct DownloadView {
  std::optional<UpdateOffer> offer;
  UpdateDownload download;
  bool recording = false;  // a recording is starting, on or stopping
  bool call_on = false;    // a call is found, the recorder is not idle, or a call is held
};

// What the download takes from the program around it.
struct DownloadNeeds {
  std::function<std::optional<DownloadView>()> view;  // none before the application state exists
  // Tells the recorder a download state: waits while its channel is full, drops it when closed.
  std::function<boost::asio::awaitable<void>(UpdateDownload)> send_state;
  boost::asio::any_io_executor executor;  // where the download task runs
  platform::Opener* opener = nullptr;     // the browser, for the download page
  runtime::Clock* clock = nullptr;
  DownloadRecords* records = nullptr;
};

// The public website's own download page: its origin and "/download".
std::string default_download_page();

// Offers the download: nothing without an offer (nor, not pressed, for the
// version whose automatic download failed early); only an information line
// while a recording is on; nothing while the update waits for the call or
// installs, or while a download task runs; else the download task. Never
// fails. Any thread.
void offer_download(const DownloadNeeds& needs, bool pressed);

}  // namespace tessaril::update
