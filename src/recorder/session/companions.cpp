#include "recorder/session/companions.h"

#include "app/local_state.h"
#include "app/settings.h"
#include "recorder/state/core.h"
#include "url/portal_origin.h"

#include <variant>

namespace tessaril::recorder {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> wait_for_stop(std::shared_ptr<runtime::WatchReceiver<bool>> stop) {
  for (;;) {
    if (stop->get()) co_return;
    auto changing = stop->changed();
    const bool changed = co_await std::move(changing);  // named: the co_await rule
    if (!changed) co_return;  // nobody can raise it any more
  }
}

class BuiltinWatchers final : public CompanionWatchers {
 public:
  runtime::TaskHandle watch_slides(asio::any_io_executor executor, SlidesStart start) override {
    auto stop = std::make_shared<runtime::WatchReceiver<bool>>(std::move(start.stop));
    return runtime::spawn_with_handle(std::move(executor), wait_for_stop(std::move(stop)));
  }
  void watch_report(asio::any_io_executor, ReportWatch) override {}
};

}  // namespace

CompanionWatchers& builtin_watchers() {
  static BuiltinWatchers watchers;
  return watchers;
}

CompanionWatchers& watchers_of(const RecorderCore& core) {
  return core.needs.watchers ? *core.needs.watchers : builtin_watchers();
}

bool announce_update(RecorderCore& core) {
  // This build installs nothing itself: an offer whose download went to the
  // website is the one the program could not install.
  auto went_to_website = [&shared = core.shared](const std::string& version) {
    return shared.status.with([&](const app::DesktopState& s) {
      return s.update && s.update->version == version && std::holds_alternative<update::download::Website>(s.download);
    });
  };
  return app::local_state::notify_update_once(core.shared, core.session.has_value(), went_to_website,
                                              core.needs.notifier);
}

bool watches_slides(detect::CallApp app) { return app == detect::CallApp::zoom || app == detect::CallApp::meet; }

WatchedRecording watched_recording(const app::AppState& shared, const std::string& session_id) {
  return shared.status.with([&](const app::DesktopState& s) {
    if (s.phase != app::RecorderPhase::recording || s.session_id != session_id) return WatchedRecording::over;
    return s.paused ? WatchedRecording::paused : WatchedRecording::recording;
  });
}

std::optional<ReportWatch> report_watch_context(const RecorderCore& core, std::string session_id, bool confirmed,
                                                runtime::MonoTime ended) {
  const auto settings = app::settings::snapshot(core.shared.settings);
  if (!settings.notify_report_ready) return std::nullopt;
  auto& generation = *core.sign_in.generation;
  return ReportWatch{url::portal_origin(settings.app_origin), &core.shared, generation.subscribe(), generation.get(),
                     std::move(session_id), confirmed, ended};
}

}  // namespace tessaril::recorder
