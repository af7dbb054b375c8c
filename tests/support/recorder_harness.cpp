#include "support/recorder_harness.h"

#include "recorder/session/lobby_hold.h"
#include "runtime/spawn.h"

#include <cstdlib>
#include <stdexcept>

namespace tessaril::test {

RecorderHarness::RecorderHarness(RecorderHarnessOptions options) {
  auto [sender, rx] = runtime::make_channel<recorder::RecorderRequest>(io.get_executor(), recorder::request_capacity);
  requests = std::move(sender);
  receiver = std::move(rx);
  state = app::make_app_state(app::AppStateInit{folder, folder / "models", std::move(options.settings),
                                                std::move(options.local_state), std::nullopt,
                                                app::TokenSlot(std::move(options.token), std::move(options.credential))});
  sign_in = std::make_unique<FakeSignIn>(state->token);
  platform::WindowOptions main;
  main.label = "main";
  (void)shell.create_window(main);
  platform::WebViewOptions portal;
  portal.label = "portal";
  (void)shell.add_webview("main", portal);
  if (options.own_main_thread) {
    shell.run_own_main_thread();
    main_thread = shell.drainer();
  }
}

std::vector<std::string> RecorderHarness::payloads(const std::string& event) {
  (void)shell.drain_main_thread();
  std::vector<std::string> out;
  if (auto view = shell.webview("portal"))
    for (const auto& [name, payload] : view->events)
      if (name == event) out.push_back(payload);
  return out;
}

std::vector<std::string> RecorderHarness::portal_scripts() {
  (void)shell.drain_main_thread();
  auto view = shell.webview("portal");
  return view ? view->scripts : std::vector<std::string>{};
}

RecorderHarness::~RecorderHarness() {
  // The main thread's work still queued refers to the recorder's record.
  shell.stop_own_main_thread();
  core_.reset();
}

recorder::RecorderNeeds RecorderHarness::needs() {
  recorder::RecorderNeeds out{shell,  tray,      bar,     main_window, capture, portal,
                              notifier, audio,   sign_in_service ? *sign_in_service : *sign_in,
                              process,  clock,   blocking_pool.value_or(io.get_executor())};
  out.updates = &updates;
  out.windows = &windows;
  return out;
}

recorder::RecorderCore& RecorderHarness::core() {
  if (!core_) core_ = std::make_unique<recorder::RecorderCore>(needs(), routines.routines(), *state);
  return *core_;
}

void RecorderHarness::start_recorder() {
  runtime::spawn(io.get_executor(), recorder::run_with(needs(), routines.routines(), *state, std::move(receiver)));
  settle();
}

std::unique_ptr<recorder::LobbyHold> RecorderHarness::lobby_hold() {
  auto hold = std::make_unique<recorder::LobbyHold>(needs().blocking);
  hold->rings = std::make_shared<audio::SampleRings>();
  auto [sender, receiver] = runtime::make_channel<audio::AudioBlock>(io.get_executor(), audio::block_channel_capacity);
  auto pump = audio::start_pump_thread(
      audio::PumpInputs{std::make_shared<audio::PumpStop>(), hold->rings, nullptr, sender}, clock);
  if (!pump) throw std::runtime_error(pump.error());
  hold->capture = recorder::StartCapture{recorder::SessionEngine{audio.make_engine(), recorder::Route{}},
                                         std::move(*pump), false};
  hold->blocks = std::move(sender);
  return hold;
}

recorder::RecordingSession& RecorderHarness::put_session(recorder::RecorderCore& c, const std::string& id,
                                                         std::optional<recorder::CallKey> call) {
  recorder::RecordingSession session;
  session.id = id;
  session.call = std::move(call);
  if (session.call) session.route_app = session.call->app;
  session.microphone_choice = app::settings::snapshot(state->settings).microphone;
  session.levels = std::make_shared<audio::SampleRings>();
  session.engine = recorder::SessionEngine{audio.make_engine(), recorder::Route{}};
  session.started = session.last_heard = session.last_route_check = clock.now();
  session.stream_token = app::stored_token(state->token).value_or("");
  c.session = std::move(session);
  state->status.with([&](app::DesktopState& s) {
    s.phase = app::RecorderPhase::recording;
    s.session_id = id;
    s.started_at = 1'700'000'000'000;
  });
  return *c.session;
}

void RecorderHarness::set_settings(const std::function<void(app::Settings&)>& change) {
  state->settings.change([&](app::Settings& s) { change(s); });
}

}  // namespace tessaril::test
