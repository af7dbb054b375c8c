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
  std::mutex mutex;                  // guards auto_failed_version only
  // The offered version whose automatic download failed before it began: no
  // further automatic attempt is made for it in this run (a press still tries).
  std::optional<std::string> auto_failed_version;
};

}  // namespace tessaril::update
