#include "recorder/session/transcript_lines.h"

#include "platform/shell.h"
#include "recorder/state/publish.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "stream/transcript_json.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <variant>

namespace tessaril::recorder {
namespace {

constexpr std::array<std::string_view, 11> screen_cues{
    "as you can see", "look at this",  "if you look at", "you can see here", "here you can see", "on the screen",
    "on my screen",   "on the slide", "this slide",     "next slide",       "let me show you"};

// The lower-cased words of the text, each between single spaces: " a b c ".
std::string spaced_words(std::string_view text) {
  const auto lower = text::lower_case(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const auto length = static_cast<int32_t>(lower.size());
  std::string out = " ";
  bool in_word = false;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isalnum(c)) {
      out.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
      in_word = true;
    } else if (in_word) {
      out += ' ';
      in_word = false;
    }
  }
  if (in_word) out += ' ';
  return out;
}

// Keeps the newest lines within the limit; the kept lines of an earlier
// session shrink by as many as went.
void trim(app::LiveTranscript& t) {
  if (t.lines.size() <= transcript_line_limit) return;
  const auto extra = t.lines.size() - transcript_line_limit;
  t.lines.erase(t.lines.begin(), t.lines.begin() + static_cast<std::ptrdiff_t>(extra));
  t.earlier_lines = t.earlier_lines > extra ? t.earlier_lines - extra : 0;
}

bool among_last_three(const std::vector<live::LiveLine>& lines, const live::LiveLine& line) {
  const auto from = lines.size() > 3 ? lines.end() - 3 : lines.begin();
  return std::find(from, lines.end(), line) != lines.end();
}

struct PageEvent {
  const char* name = nullptr;
  std::string payload;
};

struct Applied {
  bool passed = false;  // the event belonged to the transcript's session
  std::optional<PageEvent> event;
  std::optional<std::string> final_text;  // a final line that was shown
};

Applied apply(app::LiveTranscript& t, const std::string& session_id, live::LiveEvent& event) {
  Applied out;
  if (!t.session_id || *t.session_id != session_id) return out;
  out.passed = true;
  if (auto* e = std::get_if<live::live_event::Line>(&event)) {
    if (among_last_three(t.lines, e->line)) return out;
    out.event = PageEvent{"live-line", json::dump_compact(live::live_line_json(e->line))};
    out.final_text = e->line.text;
    t.lines.push_back(std::move(e->line));
    t.interim.reset();
    trim(t);
  } else if (auto* e = std::get_if<live::live_event::Interim>(&event)) {
    t.interim = std::move(e->line);
    out.event = PageEvent{"live-interim", t.interim ? json::dump_compact(live::live_line_json(*t.interim)) : "null"};
  } else if (auto* e = std::get_if<live::live_event::SoFar>(&event)) {
    if (e->lines.size() + t.earlier_lines < t.lines.size()) return out;
    if (t.lines.size() > t.earlier_lines)
      t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(t.earlier_lines), t.lines.end());
    for (auto& line : e->lines) t.lines.push_back(std::move(line));
    trim(t);
    PageEvent reset{"live-reset", {}};
    live::write_transcript_snapshot(app::transcript_snapshot(t), reset.payload);
    out.event = std::move(reset);
  }
  return out;
}

}  // namespace

bool has_screen_cue(std::string_view text) {
  const auto words = spaced_words(text);
  for (const auto cue : screen_cues) {
    std::string spaced;
    spaced.reserve(cue.size() + 2);
    spaced += ' ';
    spaced.append(cue);
    spaced += ' ';
    if (words.find(spaced) != std::string::npos) return true;
  }
  return false;
}

void on_transcript_line(RecorderCore& core, const std::string& session_id, live::LiveEvent event) {
  // The pages hear of each change in the order the transcript changed: every
  // change is made on this task, so the event may go out after the lock.
  auto applied = core.shared.transcript.with([&](app::LiveTranscript& t) { return apply(t, session_id, event); });
  if (!applied.passed) return;
  if (applied.event) post_page_event(core, applied.event->name, std::move(applied.event->payload));
  if (applied.final_text && has_screen_cue(*applied.final_text) && core.session && core.session->id == session_id &&
      core.session->slides_cue)
    core.session->slides_cue->exchange(true);

  const bool now_on = core.shared.status.with([&](app::DesktopState& s) {
    if ((s.live != app::LiveState::waiting && s.live != app::LiveState::after_call) || s.session_id != session_id)
      return false;
    s.live = app::LiveState::on;
    return true;
  });
  if (now_on) publish_status(core);
}

}  // namespace tessaril::recorder
