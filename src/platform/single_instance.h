#pragma once
// One instance a user. The first launch claims the instance and hears every
// later launch; a later launch hands its arguments to the first and ends.
#include "platform/exec_handover.h"
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tessaril::platform {

using runtime::Result;

struct Launch {
  std::vector<std::string> arguments;  // the program path first, then its arguments
  std::string working_folder;
  bool operator==(const Launch&) const = default;
};

// Called in the first instance for each later launch, on a thread of the
// claim's own (never the main thread): hand the work on and return.
using LaunchHandler = std::function<void(Launch)>;

enum class ClaimOutcome {
  first,        // this process is the instance; `on_launch` hears the later ones
  handed_over,  // another instance runs and has this launch's arguments
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;  // gives a first instance's claim up
  // Claims the instance for `launch`. An error (the system's text) when
  // neither claiming nor handing over worked. Blocks while it hands over:
  // called once, at start-up, before the event loop runs.
  [[nodiscard]] virtual Result<ClaimOutcome> claim(const Launch& launch, LaunchHandler on_launch) = 0;
  // Stops hearing later launches, which wait from then on, and gives what
  // the program this one starts in its place needs to adopt the claim
  // instead of claiming again, so no launch finds the instance unclaimed in
  // between. Empty when this is no first instance. Blocks until a launch
  // being heard is handed on.
  virtual ExecHandover hold() = 0;
  // Hears later launches (again): after `hold`, or a claim made held.
  virtual void hear() = 0;
};

}  // namespace tessaril::platform
