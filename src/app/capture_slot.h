#pragma once
// The screen moment waiting in the capture window: the one pending capture,
// replaced by the next, and the two counters of the capture task (the
// capture's number, and whether a grab is under way). One lives in the
// process-wide record.
#include "platform/screen_grab.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaril::app {

struct PendingCapture {
  std::string session_id;  // the meeting session the moment belongs to
  std::string origin;      // the portal origin it was captured under, the only one it is sent to
  std::string preview;     // "data:image/png;base64,…" of the whole picture, at most 1,400 px
  std::optional<std::string> title;
  std::shared_ptr<const platform::ScreenPicture> picture;  // the full grab, shared with a running save
  std::uint64_t id = 0;                                    // 1 for the first capture of the run
  std::int64_t captured_at_ms = 0;                         // Unix epoch, UTC
};

class CaptureSlot {
 public:
  // Stores `capture`, freeing the one before it.
  void put(PendingCapture capture);
  // A copy (the picture shared, not copied); none when empty.
  std::optional<PendingCapture> copy() const;
  // Empties the slot when it holds capture `id`; true when it did.
  bool forget(std::uint64_t id);
  // Empties it, whatever it holds.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<PendingCapture> pending_;
};

struct CaptureRecords {
  CaptureSlot slot;
  std::atomic<std::uint64_t> next_id{0};
  std::atomic<bool> busy{false};  // a capture task is between its check and its end
  std::uint64_t take_id() { return next_id.fetch_add(1) + 1; }
};

}  // namespace tessaril::app
