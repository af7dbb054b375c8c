#pragma once
// The JSON form of the live transcript as the pages read it: the payload of
// "live-reset" and the answer of get_transcript.
#include "runtime/json_fwd.h"
#include "app/live_line.h"

#include <string>

namespace tessaril::live {

// {"speaker":…,"text":…}
json::Json live_line_json(const LiveLine& line);
// {"session_id":… or null,"lines":[…],"interim":… or null}
json::Json transcript_snapshot_json(const TranscriptSnapshot& snapshot);
// Appends the compact form.
void write_transcript_snapshot(const TranscriptSnapshot& snapshot, std::string& out);

}  // namespace tessaril::live
