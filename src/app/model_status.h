#pragma once
// The local speech models' state, written by the speech-model task and copied
// into the status snapshot at every publish.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tessaril::app {

struct ModelStatus {
  bool fast_ready = false;      // the fast model is downloaded and verified
  bool accurate_ready = false;  // the accurate model is downloaded and verified
  std::optional<std::pair<std::uint64_t, std::uint64_t>> downloading;  // bytes received, bytes expected
  std::optional<std::string> error;
  bool unsupported = false;  // the processor lacks the instructions the local engine needs

  bool operator==(const ModelStatus&) const = default;
};

}  // namespace tessaril::app
