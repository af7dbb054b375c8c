#pragma once
// Offering the download of the version that the update check found: a press
// of Download in the pages or the tray, or (not pressed) the automatic
// download. The download task checks the manifest and the signature, takes
// the bundle into memory with its progress told to the recorder, and keeps it
// for the install; a pressed download that fails early falls back to the
// website's download page.
#include "app/update_records.h"
#include "update/self_updater.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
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

inline constexpr std::chrono::milliseconds progress_every{250};

// What the download takes from the program around it.
struct DownloadNeeds {
  std::function<std::optional<DownloadView>()> view;  // none before the application state exists
  // Tells the recorder a download state: waits while its channel is full, drops it when closed.
  std::function<boost::asio::awaitable<void>(UpdateDownload)> send_state;
  // The same without waiting: dropped when the channel is full or closed.
  std::function<void(UpdateDownload)> report;
  boost::asio::any_io_executor executor;  // where the download task runs
  platform::Opener* opener = nullptr;     // the browser, for the download page
  runtime::Clock* clock = nullptr;
  DownloadRecords* records = nullptr;
  UpdaterInputs updater;                  // the website, the public key, the running version
};

// Offers the download: nothing without an offer (nor, not pressed, for the
// version whose automatic download failed early); only an information line
// while a recording is on; nothing while the update waits for the call or
// installs; the ready state again when the offered download is here already;
// else the download task, unless one runs. Never fails. Any thread.
void offer_download(const DownloadNeeds& needs, bool pressed);

}  // namespace tessaril::update
