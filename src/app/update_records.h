#pragma once
// The update's records that the status snapshot and the process-wide record
// hold: the offered version, the state of its download, and the verified
// download waiting for its install. The update code fills them; the recorder
// and the pages read them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tessaril::update {

struct UpdateOffer {
  std::string version;
  std::string url;
  bool operator==(const UpdateOffer&) const = default;
};

namespace download {
struct None { bool operator==(const None&) const = default; };
struct Checking { bool operator==(const Checking&) const = default; };
struct Downloading {
  std::optional<std::uint8_t> percent;  // none when the download gives no percentage
  bool operator==(const Downloading&) const = default;
};
struct Ready {
  std::string version;
  bool operator==(const Ready&) const = default;
};
struct AfterCall {
  std::string version;
  bool operator==(const AfterCall&) const = default;
};
struct Installing {
  std::string version;
  bool operator==(const Installing&) const = default;
};
struct Website {
  bool opened = false;  // the download page was opened
  bool operator==(const Website&) const = default;
};
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
}  // namespace download

using UpdateDownload = std::variant<download::None, download::Checking, download::Downloading, download::Ready,
                                    download::AfterCall, download::Installing, download::Website, download::Failed>;

// A bundle of a new version, downloaded whole and its signature checked: it
// waits in memory for its install.
struct DownloadedSetup {
  std::string version;    // the version its signature names
  std::string address;    // where it came from
  std::string signature;  // the minisign signature file, as downloaded
  std::string bytes;      // the bundle itself
};

// The update download's process-wide values.
struct DownloadRecords {
  std::atomic<bool> running{false};  // at most one download task at a time
  // Set once at start when the updater could be added (this program is an
  // installed one that may update itself).
  std::atomic<bool> updater_started{false};
  std::mutex mutex;                  // guards the two values below
  // The download ready to install; a new download replaces it, the install takes it.
  std::optional<DownloadedSetup> setup;
  // The offered version whose automatic download failed before it began: no
  // further automatic attempt is made for it in this run (a press still tries).
  std::optional<std::string> auto_failed_version;

  std::optional<std::string> downloaded_version() {
    std::lock_guard lock(mutex);
    if (!setup) return std::nullopt;
    return setup->version;
  }
};

}  // namespace tessaril::update
