#include "recorder/session/hand_start.h"

#include "app/notifier.h"
#include "app/process_wide.h"
#include "platform/on_main.h"
#include "recorder/state/publish.h"
#include "recorder/state/routines.h"
#include "recorder/state/status_setters.h"
#include "runtime/log.h"

#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

struct NoticeView {
  std::optional<app::Notice> notice;
  bool bar_wanted = false;
  std::optional<std::string> meeting_id;
};

// Repeats the start's notice as a desktop notification when the user would
// not see it: the floating bar is wanted but dismissed for this meeting, and
// the main window is not in front (asked on the main thread, which the
// recorder's worker never waits for).
asio::awaitable<void> fall_back_notification(RecorderCore& core) {
  const auto view = core.shared.status.with([](const app::DesktopState& s) {
    const bool active = s.phase == app::RecorderPhase::starting || s.phase == app::RecorderPhase::recording ||
                        s.phase == app::RecorderPhase::stopping;
    return NoticeView{s.notice, active || (s.notetaker_bar && s.notetaker.has_value()), meeting_id_of_status(s)};
  });
  if (!view.notice || view.notice->text.empty()) co_return;
  const char* title = nullptr;
  if (view.notice->kind == app::NoticeKind::error) title = "Recording did not start";
  if (view.notice->kind == app::NoticeKind::warn) title = "Not recording on this computer";
  if (!title || !view.bar_wanted) co_return;
  if (!bar_dismissed_for(core.needs.process, view.meeting_id)) co_return;
  auto asking = platform::on_main(core.needs.shell,
                                  [&window = core.needs.main_window] { return window.main_window_in_front(); });
  if (co_await std::move(asking)) co_return;  // named: the co_await rule
  core.needs.notifier.show_notification(title, view.notice->text);
}

}  // namespace

bool bar_dismissed_for(app::ProcessWide& process, const std::optional<std::string>& meeting_id) {
  return process.bar_dismissal.with([&](const app::BarDismissal& d) {
    if (std::holds_alternative<app::bar_dismissal::DismissedUnknown>(d)) return true;
    if (const auto* f = std::get_if<app::bar_dismissal::DismissedFor>(&d))
      return meeting_id.has_value() && f->meeting_id == *meeting_id;
    return false;
  });
}

asio::awaitable<runtime::Result<>> start_by_hand(RecorderCore& core, std::optional<std::string> title, StartOrigin origin) {
  const bool panel = core.needs.main_window.panel_open();
  const bool seen = app::local_state::snapshot(core.shared.local_state).note_seen;
  if (!seen && !panel && origin != StartOrigin::shortcut) {
    log::get("recorder")->info("the first Record outside the Recorder panel opens it, so the note is seen");
    core.needs.main_window.open_panel();
    co_return runtime::Result<>{};
  }
  if (panel && !seen)
    (void)app::local_state::change_and_save(core.shared.local_state, [](app::LocalState& l) { l.note_seen = true; });

  auto starting = core.routines.session_start.start_session(core, std::nullopt, std::move(title), origin);
  auto failure = co_await std::move(starting);
  if (failure) set_notice(core.shared, app::NoticeKind::error, *failure);
  auto falling_back = fall_back_notification(core);
  co_await std::move(falling_back);
  publish_status(core);
  if (failure) co_return tl::unexpected(std::move(*failure));
  co_return runtime::Result<>{};
}

asio::awaitable<runtime::Result<>> StartByHandRoutine::start_by_hand(RecorderCore& core, std::optional<std::string> title,
                                                                  StartOrigin origin) {
  return recorder::start_by_hand(core, std::move(title), origin);
}

}  // namespace tessaril::recorder
