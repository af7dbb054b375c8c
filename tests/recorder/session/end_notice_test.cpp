// The one table of notices a recording's end leaves, and the stop's small texts.
#include "recorder/session/end_notice.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using api::EndOutcome;
using app::Notice;
using app::NoticeKind;
using recorder::EndResult;

TEST(EndNotice, OneRowPerOutcomeAndReason) {
  const EndResult kept = EndOutcome::Kept, too_short = EndOutcome::TooShort, not_kept = EndOutcome::NotKept;
  const EndResult signed_out = tl::unexpected(api::ApiError(api::SignedOut{}));
  const EndResult refused = tl::unexpected(api::ApiError(api::Refused{503, "Busy", {}, {}, {}}));
  const EndResult unreachable = tl::unexpected(api::ApiError(api::Unreachable{"no connection"}));
  const std::string short_text = "The recording was under a minute, so it was not kept.";
  const std::string saved = "Saved. The report is being written in Tessaril.";
  const std::string trying =
      "Saved. Tessaril could not reach the server to close the meeting and keeps trying; the report still comes.";
  const std::string quiet = "Nothing was heard for 5 minutes, so the recording ended.";
  struct Row {
    const char* name;
    EndResult result;
    NoticeKind kind;
    std::optional<std::string> text;
    Notice notice;
  };
  const std::vector<Row> rows = {
      {"plain stop, kept", kept, NoticeKind::info, std::nullopt, {NoticeKind::info, saved, false}},
      {"plain stop, signed out", signed_out, NoticeKind::info, std::nullopt, {NoticeKind::info, saved, false}},
      {"plain stop, 503", refused, NoticeKind::info, std::nullopt, {NoticeKind::warn, trying, false}},
      {"plain stop, unreachable", unreachable, NoticeKind::info, std::nullopt, {NoticeKind::warn, trying, false}},
      {"plain stop, too short", too_short, NoticeKind::info, std::nullopt, {NoticeKind::info, short_text, true}},
      {"plain stop, not kept", not_kept, NoticeKind::info, std::nullopt,
       {NoticeKind::info, "This recording was not kept.", true}},
      {"info reason, kept", kept, NoticeKind::info, quiet, {NoticeKind::info, quiet, false}},
      {"info reason, signed out", signed_out, NoticeKind::info, quiet, {NoticeKind::info, quiet, false}},
      {"info reason dropped when pending", unreachable, NoticeKind::info, quiet, {NoticeKind::warn, trying, false}},
      {"info reason does not count, too short", too_short, NoticeKind::info, quiet,
       {NoticeKind::info, short_text, true}},
      {"error reason, kept", kept, NoticeKind::error, "Recording stopped: lost", {NoticeKind::error, "Recording stopped: lost", false}},
      {"error reason, pending", refused, NoticeKind::error, "Recording stopped: lost",
       {NoticeKind::error, "Recording stopped: lost", false}},
      {"error reason ending in a letter, too short", too_short, NoticeKind::error, "Recording stopped: lost",
       {NoticeKind::error, "Recording stopped: lost. " + short_text, false}},
      {"warn reason ending in !, too short", too_short, NoticeKind::warn, "Stopped!",
       {NoticeKind::warn, "Stopped! " + short_text, false}},
      {"error reason ending in ?, not kept", not_kept, NoticeKind::error, "Why?",
       {NoticeKind::error, "Why? This recording was not kept.", false}},
      {"error reason ending in a non-ASCII letter", not_kept, NoticeKind::error, "Arrêté",
       {NoticeKind::error, "Arrêté. This recording was not kept.", false}},
  };
  for (const auto& row : rows) EXPECT_EQ(recorder::end_notice(row.result, row.kind, row.text), row.notice) << row.name;
}

TEST(EndNotice, DurationsAndTheHistoryLink) {
  const std::vector<std::pair<std::uint64_t, std::string>> rows = {
      {0, "0 s"}, {59, "59 s"}, {60, "1 min"}, {3599, "59 min"}, {3600, "1 h 00 min"}, {3660, "1 h 01 min"},
      {36000 + 59 * 60 + 59, "10 h 59 min"}};
  for (const auto& [seconds, text] : rows) EXPECT_EQ(recorder::duration_text(seconds), text) << seconds;
  EXPECT_EQ(recorder::history_link("https://app.tessaril.example///"), "https://app.tessaril.example/history");
  EXPECT_EQ(recorder::history_link("http://127.0.0.1:9000"), "http://127.0.0.1:9000/history");
}

}  // namespace
}  // namespace tessaril::test
