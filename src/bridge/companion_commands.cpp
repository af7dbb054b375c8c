#include "bridge/companion_commands.h"

#include "app/app_state.h"
#include "app/process_wide.h"
#include "platform/on_main.h"
#include "runtime/log.h"
#include "shell/app_handle.h"
#include "shell/bar.h"
#include "shell/coach.h"

namespace tessaril::bridge {

using json::Json;

CommandResult bar_done(shell::AppHandle& app) {
  shell::close_bar_when_idle(app);
  return Json(nullptr);
}

CommandResult bar_dismiss(shell::AppHandle& app, app::ProcessWide& process, app::AppState& state) {
  struct Seen {
    bool in_use = false;
    std::optional<std::string> meeting;
  };
  const auto seen = state.status.with([](const app::DesktopState& s) {
    const bool in_use = app::bar_in_use(s);
    return Seen{in_use, in_use ? app::meeting_of_status(s) : std::nullopt};
  });
  // The slot's lock only once the status mutex is let go.
  if (seen.in_use) {
    process.bar_dismissal.with([&seen](app::BarDismissal& d) {
      if (seen.meeting) {
        d = app::bar_dismissal::DismissedFor{*seen.meeting};
      } else {
        d = app::bar_dismissal::DismissedUnknown{};
      }
    });
  }
  shell::close_bar(app);
  return Json(nullptr);
}

CommandResult bar_expand(shell::AppHandle& app, bool expanded, bool left) {
  shell::expand_bar(app, expanded, left);
  return Json(nullptr);
}

void register_companion_commands(Dispatcher& dispatcher, CompanionCommandNeeds needs) {
  auto& app = needs.app;
  auto& process = needs.process;
  dispatcher.add_in_place("bar_done", [&app](const platform::PageCall&) { return bar_done(app); });
  dispatcher.add_with_state("bar_dismiss", no_args,
                            [&app, &process](app::AppState& state) { return bar_dismiss(app, process, state); });
  dispatcher.add_in_place("bar_expand", [&app](const platform::PageCall& call) -> CommandResult {
    Args args("bar_expand", call);
    auto expanded = args.boolean("expanded");
    if (!expanded) return tl::unexpected(expanded.error());
    auto left = args.boolean("left");
    if (!left) return tl::unexpected(left.error());
    return bar_expand(app, *expanded, *left);
  });
  // The meeting is read here, on a worker; the window is the main thread's.
  dispatcher.add_with_state("open_coach", no_args, [&app](app::AppState& state) -> boost::asio::awaitable<CommandResult> {
    const auto meeting = state.status.with([](const app::DesktopState& s) { return shell::coach_meeting(s); });
    if (!meeting) {
      log::get("shell")->info("live coaching: no meeting to open it for");
      co_return Json(nullptr);
    }
    auto opening = platform::on_main(app.shell(), [&app, id = *meeting] { shell::open_coach_window(app, id); });
    co_await std::move(opening);  // named: the co_await rule
    co_return Json(nullptr);
  });
}

}  // namespace tessaril::bridge
