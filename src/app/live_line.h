#pragma once
// The live transcript's records: its lines, the snapshot the pages read, and
// the events a transcript source (the service's live transcript or the local
// engine) sends to the recorder. Kept with the shared records, as both the
// service client and the transcript sources pass them.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaril::live {

struct LiveLine {
  std::string speaker;  // who spoke, may be empty
  std::string text;     // what was said
  bool operator==(const LiveLine&) const = default;
};

// What the pages get of the live transcript ("live-reset", get_transcript).
struct TranscriptSnapshot {
  std::optional<std::string> session_id;
  std::vector<LiveLine> lines;
  std::optional<LiveLine> interim;
  bool operator==(const TranscriptSnapshot&) const = default;
};

// A transcript source's events, in this order of kinds.
namespace live_event {
// The service's transcript so far, read after each opened socket (may be empty).
struct SoFar {
  std::vector<LiveLine> lines;
  bool operator==(const SoFar&) const = default;
};
// One final line.
struct Line {
  LiveLine line;
  bool operator==(const Line&) const = default;
};
// The line still being spoken; none clears it.
struct Interim {
  std::optional<LiveLine> line;
  bool operator==(const Interim&) const = default;
};
}  // namespace live_event
using LiveEvent = std::variant<live_event::SoFar, live_event::Line, live_event::Interim>;

}  // namespace tessaril::live
