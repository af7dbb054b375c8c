#pragma once
// The update download's process-wide values, kept in the program's
// process-wide record.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace tessaril::update {

struct DownloadRecords {
  std::atomic<bool> running{false};  // at most one download task at a time
  std::mutex mutex;                  // guards the two versions below
  // The version of the installer downloaded and checked, ready to run.
  std::optional<std::string> downloaded_version;
  // The offered version whose automatic download failed before it began: no
  // further automatic attempt is made for it in this run (a press still tries).
  std::optional<std::string> auto_failed_version;
};

}  // namespace tessaril::update
