#pragma once
// The live transcript the pages show: final lines appended (a repeat of one of
// the last three dropped), the interim line replaced, the service's transcript
// so far put in place of what is shown; each change told to the pages in
// order. A final line that speaks of what is on screen asks the slides
// watcher for a screen moment.
#include "app/live_line.h"
#include "recorder/state/core.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaril::recorder {

// The most final lines the transcript holds; the oldest go first.
inline constexpr std::size_t transcript_line_limit = 2000;

// Applies one event of the session's transcript source. An event of another
// session, or while the transcript belongs to none, changes nothing.
void on_transcript_line(RecorderCore& core, const std::string& session_id, live::LiveEvent event);

// Whether the text holds a spoken screen cue ("next slide", "let me show
// you", ...), read word by word without case or punctuation.
bool has_screen_cue(std::string_view text);

}  // namespace tessaril::recorder
