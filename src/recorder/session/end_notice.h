#pragma once
// What the pages are told when a recording ends: one table of notices for the
// stop and for an end that the service takes only later, and the small texts
// of the stop's log lines and links.
#include "app/desktop_state.h"
#include "runtime/clock.h"
#include "service/api/api_types.h"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::app {
class AppState;
}

namespace tessaril::recorder {

inline constexpr const char* saved_text = "Saved. The report is being written in Tessaril.";
inline constexpr const char* keeps_trying_text =
    "Saved. Tessaril could not reach the server to close the meeting and keeps trying; the report still comes.";
inline constexpr const char* too_short_text = "The recording was under a minute, so it was not kept.";
inline constexpr const char* not_kept_text = "This recording was not kept.";
inline constexpr const char* notetaker_ended_text =
    "Stopped. Your notetaker leaves the call, and the report is being written in Tessaril.";

// The service's verdict on the end, or why it gave none (no token counts as SignedOut).
using EndResult = tl::expected<api::EndOutcome, api::ApiError>;

// The notice a stop leaves: from the end's result and the stop's own reason
// (its kind and, when it has one, its text; a plain stop gives info and none).
app::Notice end_notice(const EndResult& result, app::NoticeKind reason_kind,
                       const std::optional<std::string>& reason_text);

// Whether the pages still show the "keeps trying" notice (of any kind).
bool keeps_trying_notice_shown(app::AppState& shared);
// The notice and report link after the user ended the notetaker's meeting.
void show_notetaker_ended(app::AppState& shared, std::string link);

// "{origin}/history", the origin's trailing "/" removed.
std::string history_link(std::string_view origin);
// "59 s", "59 min", "1 h 01 min".
std::string duration_text(std::uint64_t seconds);
// duration_text of the whole seconds from `began` to the clock's now (none before it).
std::string duration_since_text(const runtime::Clock& clock, runtime::MonoTime began);

}  // namespace tessaril::recorder
