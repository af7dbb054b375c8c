#include "stream/transcript_json.h"
#include "runtime/json.h"

namespace tessaril::live {

json::Json live_line_json(const LiveLine& line) {
  json::Json out = json::Json::object();
  out["speaker"] = line.speaker;
  out["text"] = line.text;
  return out;
}

json::Json transcript_snapshot_json(const TranscriptSnapshot& snapshot) {
  json::Json out = json::Json::object();
  out["session_id"] = snapshot.session_id ? json::Json(*snapshot.session_id) : json::Json(nullptr);
  out["lines"] = json::Json::array();
  for (const auto& line : snapshot.lines) out["lines"].push_back(live_line_json(line));
  out["interim"] = snapshot.interim ? live_line_json(*snapshot.interim) : json::Json(nullptr);
  return out;
}

void write_transcript_snapshot(const TranscriptSnapshot& snapshot, std::string& out) {
  out += json::dump_compact(transcript_snapshot_json(snapshot));
}

}  // namespace tessaril::live
