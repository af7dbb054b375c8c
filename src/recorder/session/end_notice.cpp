#include "recorder/session/end_notice.h"

#include "app/app_state.h"

#include <chrono>
#include <fmt/format.h>

namespace tessaril::recorder {

namespace {

std::optional<std::string_view> outcome_text(const EndResult& result) {
  if (!result) return std::nullopt;
  switch (*result) {
    case api::EndOutcome::TooShort: return too_short_text;
    case api::EndOutcome::NotKept: return not_kept_text;
    case api::EndOutcome::Kept: break;
  }
  return std::nullopt;
}

// Ends in ".", "!" or "?": the last character is read as UTF-8, so a final
// multi-byte character never passes for one of them.
bool ends_a_sentence(std::string_view text) {
  if (text.empty()) return false;
  const char last = text.back();
  return last == '.' || last == '!' || last == '?';
}

}  // namespace

app::Notice end_notice(const EndResult& result, app::NoticeKind reason_kind,
                       const std::optional<std::string>& reason_text) {
  const auto outcome = outcome_text(result);
  const bool reason_counts = reason_text && reason_kind != app::NoticeKind::info;
  if (reason_counts) {
    if (!outcome) return {reason_kind, *reason_text, false};
    const std::string_view separator = ends_a_sentence(*reason_text) ? " " : ". ";
    return {reason_kind, *reason_text + std::string(separator) + std::string(*outcome), false};
  }
  if (outcome) return {app::NoticeKind::info, std::string(*outcome), true};
  const bool pending = !result && !std::holds_alternative<api::SignedOut>(result.error());
  if (pending) return {app::NoticeKind::warn, keeps_trying_text, false};
  if (reason_text) return {app::NoticeKind::info, *reason_text, false};
  return {app::NoticeKind::info, saved_text, false};
}

bool keeps_trying_notice_shown(app::AppState& shared) {
  return shared.status.with(
      [](const app::DesktopState& s) { return s.notice && s.notice->text == keeps_trying_text; });
}

void show_notetaker_ended(app::AppState& shared, std::string link) {
  shared.status.with([&](app::DesktopState& s) {
    s.notice = app::Notice{app::NoticeKind::info, notetaker_ended_text, true};
    s.last_report_url = std::move(link);
  });
}

std::string history_link(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) + "/history";
}

std::string duration_text(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min", seconds / 60);
  return fmt::format("{} h {:02} min", seconds / 3600, (seconds % 3600) / 60);
}

std::string duration_since_text(const runtime::Clock& clock, runtime::MonoTime began) {
  const auto now = clock.now();
  const auto length = now > began ? now - began : runtime::MonoTime::duration{};
  return duration_text(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(length).count()));
}

}  // namespace tessaril::recorder
