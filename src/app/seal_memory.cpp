#include "app/seal_memory.h"

namespace tessaril::app {

std::optional<bool> SealMemory::fresh(std::uint64_t digest, runtime::MonoTime now) const {
  std::lock_guard lock(mutex_);
  if (!answered_at_ || digest_ != digest) return std::nullopt;
  const auto age = now > *answered_at_ ? now - *answered_at_ : runtime::MonoTime::duration::zero();
  if (age >= freshness) return std::nullopt;
  return show_;
}

void SealMemory::remember(std::uint64_t digest, runtime::MonoTime at, bool show) {
  std::lock_guard lock(mutex_);
  answered_at_ = at;
  digest_ = digest;
  show_ = show;
}

}  // namespace tessaril::app
