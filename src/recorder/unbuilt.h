#pragma once
// The recorder routines whose own code is not part of this version yet: a start is
// refused with a clear text, and the requests that only those routines would
// act on are let go (their replies refused, never answered as done).
#include "recorder/core.h"
#include "recorder/routines.h"

#include <memory>

namespace tessaril::recorder {

inline constexpr const char* updates_unbuilt_text = "Updates are not available in this version of Tessaril yet.";

class UnbuiltRoutines {
 public:
  UnbuiltRoutines();
  ~UnbuiltRoutines();
  // Around the given detection tick, notetaker requests and waiting calls.
  Routines routines(DetectionTick& detection, NotetakerRequests& notetaker, WaitingCalls& waiting);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaril::recorder
