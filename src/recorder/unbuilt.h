#pragma once
// The recorder routines whose own code is not part of this version yet: a start is
// refused with a clear text, and the requests that only those routines would
// act on are let go (their replies refused, never answered as done).
#include "recorder/core.h"
#include "recorder/routines.h"

#include <memory>

namespace tessaril::recorder {

class UnbuiltRoutines {
 public:
  UnbuiltRoutines();
  ~UnbuiltRoutines();
  // Around the given routines.
  Routines routines(DetectionTick& detection, WaitingCalls& waiting, UpdateRequests& updates, ScreenMoments& moments,
                    ReportNotifications& reports, AfterCallCard& card);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaril::recorder
