#pragma once
// The waits of the session sockets (the audio stream and the live transcript)
// between connection attempts: 500, 1,000, 2,000, 4,000 and then 8,000 ms,
// chosen by the attempts since the last socket that opened.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tessaril::stream {

inline std::chrono::milliseconds reconnect_delay(std::uint32_t attempts) {
  static constexpr std::chrono::milliseconds delays[] = {std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                                                         std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
                                                         std::chrono::milliseconds(8000)};
  return delays[std::min<std::uint32_t>(attempts, 4)];
}

}  // namespace tessaril::stream
