#pragma once
// The sign-in generation: a count of sign-in changes (0 when the recorder
// starts), held in a watch, so work started for one sign-in can read it from
// any thread and tasks can await its next change (subscribe, then
// co_await changed()).
#include "runtime/watch.h"

#include <cstdint>

namespace tessaril::app {

using SignInGeneration = runtime::Watch<std::uint64_t>;

// Raises the count by one and wakes every task waiting for a change.
inline void signal_sign_in_changed(SignInGeneration& generation) {
  generation.modify([](std::uint64_t& count) { ++count; });
}

}  // namespace tessaril::app
