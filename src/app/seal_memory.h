#pragma once
// The mascot answer remembered for the whole run: the service's word on
// whether the floating bar may show the seal, kept for 600 s for the sign-in
// it was given to (by a digest of the token, never the token itself). Only
// one answer is kept; a new one replaces it. One lives in the process-wide
// record; companion/bar_seal.h asks it and fills it.
#include "runtime/clock.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tessaril::app {

class SealMemory {
 public:
  static constexpr std::chrono::seconds freshness{600};

  // The remembered decision for this token's digest when it is younger than
  // `freshness` at `now` (an answer time after `now` counts as now).
  std::optional<bool> fresh(std::uint64_t digest, runtime::MonoTime now) const;
  void remember(std::uint64_t digest, runtime::MonoTime at, bool show);

 private:
  // Held only to read or to replace the answer, never across a question.
  mutable std::mutex mutex_;
  std::optional<runtime::MonoTime> answered_at_;
  std::uint64_t digest_ = 0;
  bool show_ = false;
};

}  // namespace tessaril::app
