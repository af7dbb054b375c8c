#include "app/capture_slot.h"

namespace tessaril::app {

void CaptureSlot::put(PendingCapture capture) {
  std::optional<PendingCapture> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(pending_, std::move(capture));
  }
  // The old picture (tens of megabytes) is freed after the lock is let go.
}

std::optional<PendingCapture> CaptureSlot::copy() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

bool CaptureSlot::forget(std::uint64_t id) {
  std::optional<PendingCapture> old;
  std::lock_guard lock(mutex_);
  if (!pending_ || pending_->id != id) return false;
  old = std::exchange(pending_, std::nullopt);
  return true;
}

void CaptureSlot::clear() {
  std::optional<PendingCapture> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(pending_, std::nullopt);
}

}  // namespace tessaril::app
