#include "recorder/screen_moment.h"

#include "app/settings.h"
#include "runtime/log.h"
#include "url/portal_origin.h"

#include <boost/asio/post.hpp>

namespace tessaril::recorder {
MomentTarget moment_target(const app::DesktopState& s) {
  MomentTarget out;
  out.signed_in = s.signed_in;
  if (s.title)
    out.title = s.title;
  else if (s.notetaker && s.notetaker->title)
    out.title = s.notetaker->title;
  switch (s.phase) {
    case app::RecorderPhase::recording: out.session_id = s.session_id; break;
    case app::RecorderPhase::starting:
    case app::RecorderPhase::stopping: break;
    case app::RecorderPhase::idle:
    case app::RecorderPhase::detected:
    case app::RecorderPhase::waiting:
      if (s.notetaker) out.session_id = s.notetaker->session;
      break;
  }
  return out;
}

boost::asio::awaitable<void> ScreenMomentsRoutine::screen_moment(RecorderCore& core) {
  auto target = core.shared.status.with([](const app::DesktopState& s) { return moment_target(s); });
  if (!target.session_id) {
    log::get("recorder")->info("screen moment asked for while nothing records; left alone");
    co_return;
  }
  if (!target.signed_in) {
    core.needs.notifier.show_notification("Screen not captured", "Sign in to Tessaril first.");
    co_return;
  }
  log::get("recorder")->info("screen moment asked for in session {}", *target.session_id);
  const auto settings = app::settings::snapshot(core.shared.settings);
  CaptureOrder order{*target.session_id, url::portal_origin(settings.app_origin), std::move(target.title)};
  // The recorder goes on at once; the window is the capture's own business.
  boost::asio::post(core.needs.blocking, [&windows = companion_windows_of(core), order = std::move(order)]() mutable {
    windows.open_capture_window(std::move(order));
  });
}

}  // namespace tessaril::recorder
