#pragma once
// What the Others side said in the last six seconds. A line of the You side
// made mostly of the same words is the computer's sound coming back through
// the microphone, not a line of its own.
#include "runtime/clock.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tessaril::local_asr::engine {

class EchoGuard {
 public:
  explicit EchoGuard(const runtime::Clock& clock) : clock_(clock) {}

  struct Entry {
    runtime::MonoTime heard;
    std::string text;
  };

  // An Others line or interim text; entries older than 6 s go.
  void remember(std::string text);
  // True when a remembered text matches the You text.
  bool heard_from_others(std::string_view you_text) const;
  // At least 60 % of the You words (letters and digits, without case) are
  // among the words of an entry at most 6 s old.
  static bool matches(runtime::MonoTime now, std::string_view you_text, const Entry& entry);

  static constexpr std::chrono::seconds keep{6};
  static constexpr float share = 0.6f;

 private:
  const runtime::Clock& clock_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace tessaril::local_asr::engine
