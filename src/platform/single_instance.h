#pragma once
// One instance a user. The first launch claims the instance and hears every
// later launch; a later launch hands its arguments to the first and ends.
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
};

}  // namespace tessaril::platform
