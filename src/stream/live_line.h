#pragma once
// Transcript lines as the live transcript and the local engine give them.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaril::live {

struct LiveLine {
  std::string speaker;
  std::string text;
  bool operator==(const LiveLine&) const = default;
};

// What the pages get of the live transcript ("live-reset", get_transcript).
struct TranscriptSnapshot {
  std::optional<std::string> session_id;
  std::vector<LiveLine> lines;
  std::optional<LiveLine> interim;
  bool operator==(const TranscriptSnapshot&) const = default;
};

// A transcript event: a final line, or the line still being spoken.
struct FinalLine {
  std::string speaker;
  std::string text;
};
struct InterimLine {
  std::string speaker;
  std::optional<std::string> text;  // none clears the interim line
};
using LiveEvent = std::variant<FinalLine, InterimLine>;

}  // namespace tessaril::live
