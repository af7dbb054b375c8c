#include "program/run.h"

#include "app/folders.h"
#include "app/local_state.h"
#include "audio/route.h"
#include "app/process_wide.h"
#include "app/token_slot.h"
#include "bridge/page_bridge.h"
#include "bridge/update_commands.h"
#include "build_config.h"
#include "companion/card_window.h"
#include "companion/notify.h"
#include "config/assets.h"
#include "detect/sound_sampler.h"
#include "detect/system_call_detector.h"
#include "local_asr/engine.h"
#include "local_asr/models.h"
#include "platform/linux/ayatana_tray.h"
#include "platform/linux/bundle_installer.h"
#include "platform/linux/update_trial.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/pulse_capture.h"
#include "platform/linux/pulse_sound_server.h"
#include "platform/linux/unix_single_instance.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/x11_foreground_window.h"
#include "platform/linux/x11_screen_grabber.h"
#include "platform/linux/x11_window_list.h"
#include "platform/linux/x11_work_windows.h"
#include "platform/linux/xdg_opener.h"
#include "program/companion_surfaces.h"
#include "program/recorder_audio.h"
#include "program/crash.h"
#include "program/portal_guard.h"
#include "program/recorder_updates.h"
#include "program/second_launch.h"
#include "program/service_sign_in.h"
#include "program/setup.h"
#include "program/shell_surfaces.h"
#include "program/trial_standing.h"
#include "recorder/recorder.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/private_folder.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "runtime/spawn.h"
#include "runtime/timer_thread.h"
#include "service/deep_link.h"
#include "service/login_start.h"
#include "service/logship/logship.h"
#include "service/net/net_context.h"
#include "shell/bar.h"
#include "shell/coach.h"
#include "shell/labels.h"
#include "shell/main_window.h"
#include "shell/offline.h"
#include "shell/shell_page_events.h"
#include "shell/portal_scripts.h"
#include "shell/panel.h"
#include "shell/shortcut.h"
#include "shell/tasks.h"
#include "shell/tray.h"
#include "update/check_task.h"
#include "update/install.h"
#include "update/latest.h"
#include "update/website.h"
#include "url/url.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tessaril::program {
namespace {

constexpr int panic_exit_code = 101;

[[noreturn]] void panic(const std::string& message) {
  log::get()->error("panic: {}", message);
  log::flush();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(panic_exit_code);
}

}  // namespace

bool has_flag(int argc, const char* const* argv, const char* flag) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

bool has_minimized_flag(int argc, const char* const* argv) { return has_flag(argc, argv, "--minimized"); }

int run(int argc, char** argv, RunOptions options) {
  // A new version on trial counts its time from here.
  const runtime::MonoTime began = std::chrono::steady_clock::now();
  // The updater's check start: the version, and nothing else touched.
  if (has_flag(argc, argv, platform::update_check_argument)) {
    std::printf("%s\n", build::version);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // The watcher of a new version's trial: nothing of the user's is touched.
  if (has_flag(argc, argv, platform::update_watch_argument)) return platform::linux_install::watch_trial(argc, argv);
  // A new version on trial says so once it has come up.
  const auto trial = platform::linux_install::trial_descriptor(argc, argv);
  // 1. Panics leave a line in the log from here on (once the log is open).
  install_panic_hooks();
  // 2. The one switch.
  const bool minimized = has_minimized_flag(argc, argv);

  // 3-4. One instance a user: a later launch hands its arguments over and ends.
  auto folders = app::app_folders(build::app_id);
  platform::gtk::prefer_x11_backend();
  std::unique_ptr<platform::SingleInstance> instance;
  std::function<void(platform::Launch)> on_launch;  // set once the setup step has run
  std::mutex launch_mutex;
  std::vector<platform::Launch> early_launches;
  std::vector<std::string> instance_warnings;
  if (folders) {
    auto runtime_folder = app::private_runtime_folder(*folders);
    instance_warnings = std::move(runtime_folder.warnings);
    if (!runtime_folder.folder) {
      instance_warnings.push_back("single instance unavailable: no private runtime folder");
    } else {
      folders->runtime = *runtime_folder.folder;
      // A claim handed through an exec (an update's) is adopted; launches
      // are heard once a way back from a trial has been looked for.
      platform::xdg::UnixSingleInstanceOptions claim_options{folders->runtime};
      claim_options.kept = platform::xdg::kept_claim(argc, argv);
      claim_options.held = true;
      instance = platform::xdg::make_unix_single_instance(std::move(claim_options));
      auto claimed = instance->claim(platform::xdg::this_launch(argc, argv), [&](platform::Launch launch) {
        std::lock_guard lock(launch_mutex);
        if (on_launch) {
          on_launch(std::move(launch));
        } else {
          early_launches.push_back(std::move(launch));
        }
      });
      if (!claimed) {
        instance_warnings.push_back("single instance unavailable: " + claimed.error());
      } else if (*claimed == platform::ClaimOutcome::handed_over) {
        return 0;
      }
    }
  }
  // Any start but a trial's, holding the claim, first goes back from a trial
  // of its own version that never came up (the computer went off during
  // it), before anything of it can fail again.
  bool went_back = false;
  std::optional<std::string> not_back;
  if (!trial) {
    auto back = platform::linux_install::go_back_from_unconfirmed_trial(
        platform::linux_install::running_program(), build::version,
        instance ? instance->hold() : platform::ExecHandover{});
    if (!back) not_back = back.error();
    went_back = back.value_or(false);
  }
  if (instance) instance->hear();
  // Started again after an update that could not start or did not come up.
  const bool update_failed = went_back || has_flag(argc, argv, platform::update_failed_argument);

  // 5. The log: tessaril.log in the local data folder, and standard output.
  if (folders && log::init(folders->logs)) set_crash_log(log::file_path());
  for (const auto& warning : instance_warnings) log::get()->warn("{}", warning);
  if (not_back)
    log::get("update")->error("Tessaril {} never said it had come up, and the version before it did not start: {}",
                              build::version, *not_back);

  // 10. The application context, built on a thread of its own.
  auto build = options.build_context ? options.build_context : [] {
    return config::generated_context(config::assets::embedded, config::program_icon(32));
  };
  auto context = config::build_on_own_thread(build);
  if (!context) {
    if (context.error().kind == config::ContextPanic::Kind::no_thread) panic(context.error().what);
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 context.error().what.c_str());
    std::fflush(stderr);
    std::_Exit(panic_exit_code);
  }

  // 11. The application: the window system, the runtime and the handle.
  auto started = platform::gtk::GtkShell::start();
  if (!started) panic("Tessaril could not start: " + started.error());
  platform::gtk::GtkShell& shell = **started;
  // Six transfer threads: a model download and an update download may each
  // hold one for long, and the service's short requests keep the rest.
  runtime::Runtime rt(4, 4, 6);
  runtime::TimerThread timers;  // after the runtime, so it goes first: its dropped timers let go of tasks there
  runtime::SystemClock clock(timers.executor());
  // Every HTTP client of the program: transfers never wait in the blocking pool.
  const net::NetContext net_context = net::transfer_context(rt, clock);
  // The local engine's workers that outlive their session; the end waits for them.
  local_asr::engine::Stragglers live_workers;
  platform::xdg::XdgOpener opener;
  auto executors = std::make_shared<shell::TaskExecutors>(shell::TaskExecutors{rt.executor(), rt.blocking()});
  shell::AppHandle app(shell, opener, clock, executors);
  app.set_portal_probe(shell::offline::http_probe(net_context));
  app::ProcessWide process;
  deep_link::LastLinkSlot last_link;

  if (auto served = shell.register_uri_scheme(std::string(config::assets::local_scheme),
                                              config::assets::page_server(*context->assets));
      !served) {
    panic("Tessaril could not start: " + served.error());
  }
  if (context->default_window_icon)
    runtime::warn_if_failed(shell.set_default_window_icon(*context->default_window_icon), "shell",
                            "setting the window icon");

  // The recorder's request channel: its senders are handed to those who ask
  // the recorder, its receiving end waits here for the recorder's task.
  auto recorder_channel = runtime::make_channel<recorder::RecorderRequest>(rt.executor(), recorder::request_capacity);
  runtime::Sender<recorder::RecorderRequest> recorder_requests = std::move(recorder_channel.first);
  runtime::Receiver<recorder::RecorderRequest> recorder_receiver = std::move(recorder_channel.second);

  // Call detection: one connection to the sound server, the window list, and
  // the one sound-session sampler that every detector shares.
  auto sound_server = platform::pulse::make_pulse_sound_server();
  auto sound_system = platform::pulse::make_pulse_audio_system("Tessaril");
  auto list_microphones = [&sound_system] { return audio::route::list_microphones(*sound_system); };
  auto window_list = platform::x11::make_x11_window_list();
  // The "Back to your work" card: the user's windows and the pending card's slot.
  auto work_windows = platform::x11::make_x11_work_windows();
  resume::CardDesk card_desk;
  detect::ServerSoundReader sound_reader(*sound_server, ::getpid());
  detect::SoundSampler sound_sampler(clock, sound_reader);
  auto make_detector = [&]() -> std::unique_ptr<detect::CallDetector> {
    return std::make_unique<detect::SystemCallDetector>(*sound_server, *window_list, sound_sampler, ::getpid());
  };

  // The log shipping task and the settings command share one record of where the log stands.
  const auto log_paths = logship::paths(process.files);

  // Updates: the website they come from, the key of the application's
  // configuration they are signed with, and the installer of this program's
  // own install folder.
  const auto website = update::choose_website(build::website_origin, runtime::process_env());
  update::UpdaterInputs updater_inputs;
  updater_inputs.site = update::WebsiteLink{net_context, website.origin, std::nullopt};
  if (auto key = context->config.plugins.find("updater"); key != context->config.plugins.end() && key->contains("pubkey"))
    updater_inputs.public_key = (*key)["pubkey"].get<std::string>();
  updater_inputs.running = build::version;
  auto installer = platform::linux_install::make_bundle_installer({platform::linux_install::running_program(), build::version});
  // Set once an install has switched to a new version: the end of the event
  // loop then starts that program in place of this one.
  std::optional<std::filesystem::path> restart_into;

  // The system-wide shortcuts: the facility is added by the setup step (on
  // this thread, where X events arrive); the watchers run on the blocking pool.
  shortcut::Watchers shortcut_watchers;
  std::unique_ptr<platform::GlobalShortcuts> global_shortcuts;
  const shortcut::ShortcutContext shortcut_context{
      [&app] { return app.app_state(); },
      recorder_requests,
      [&global_shortcuts] { return global_shortcuts.get(); },
      &shortcut_watchers,
      &process.capture_key_wanted,
      [&rt](std::function<void()> work) { boost::asio::post(rt.blocking(), std::move(work)); }};
  auto watch_shortcut = [&shortcut_context] { shortcut::post_watch(shortcut_context); };

  // 8. Page commands, checked against the permission table.
  bridge::PageBridgeNeeds bridge_needs{app, process, context->permissions.table, recorder_requests,
                                       [&app] { shell::close_coach(app); }, bridge::DetectionNeeds{rt.blocking(), make_detector, list_microphones}};
  bridge_needs.apply_launch_at_login = [&installer](bool on) -> runtime::Result<> {
    auto options = platform::xdg::xdg_autostart_options(build::app_id, "Tessaril", installer->launch_path());
    if (!options) return tl::unexpected(std::string("no home folder"));
    auto autostart = platform::xdg::make_xdg_autostart(*options);
    return on ? autostart->enable() : autostart->disable();
  };
  bridge_needs.mark_log_shipped = [&log_paths] {
    if (log_paths) logship::skip_to_end(*log_paths);
  };
  bridge_needs.watch_shortcut = watch_shortcut;
  bridge_needs.updater = updater_inputs;
  bridge_needs.service_net = net_context;
  bridge_needs.card_desk = &card_desk;
  bridge_needs.work_windows = work_windows.get();
  bridge::PageBridge page_bridge(std::move(bridge_needs));

  // Notifications.
  auto notifier = platform::libnotify::make_libnotify_notifier("Tessaril", build::app_id);
  auto open_portal_task = [&app](std::optional<std::string> address) {
    app.shell().post([&app, address] { shell::open_portal(app, address); });
  };
  notify::NotifyContext notify_context{
      notifier.get(), [&app](std::function<void()> work) { shell::post_blocking(app, std::move(work)); },
      [&app] { return shell::portal_page_in_front(app); },
      open_portal_task};
  // Every notice the program shows goes through this one, the window code's too.
  notify::Notifications notices(notify_context);
  app.set_notifier(notices);
  if (not_back)
    notify::show(notify_context, "Tessaril update",
                 "The update to Tessaril " + std::string(build::version) +
                     " did not finish, and the version before it could not start again, so this version goes on.");

  // Links: the ones that started the program and those later launches bring.
  std::vector<std::string> arguments(argv, argv + argc);
  deep_link::LinkFacility links(arguments);
  deep_link::LinkContext link_context{
      &last_link,
      &clock,
      [&app] { return shell::portal_base(app); },
      [&app] { return app.app_state(); },
      [open_portal_task](const std::string& address) { open_portal_task(address); },
      [&app](const std::string& address) {
        app.shell().post([&app, address] { shell::open_portal_unfocused(app, address); });
      }};

  // The second-launch callback runs on the main thread, once the setup step
  // has run (below): a launch that came earlier waits for it, so the first
  // window opens at the configured portal and the start's own link stays the
  // start link.
  auto start_second_launches = [&] {
    std::lock_guard lock(launch_mutex);
    on_launch = [&](platform::Launch launch) {
      shell.post([&, launch = std::move(launch)] {
        single_instance_callback(launch, &links, [&] { open_portal_task(std::nullopt); });
      });
    };
    for (auto& l : early_launches) on_launch(std::move(l));
    early_launches.clear();
  };

  // The tray, kept for the whole run.
  shell::ShellPageEvents page_events(shell);
  std::optional<tray::TrayState> tray_state;
  tray::MenuActions menu_actions{
      [&app] { return app.app_state(); },
      [&tray_state]() -> tray::TrayState* { return tray_state ? &*tray_state : nullptr; },
      [open_portal_task] { open_portal_task(std::nullopt); },
      [&app, &process] { app.shell().post([&app, &process] { shell::set_panel(app, true, process.portal_dark); }); },
      [&app, &process, &recorder_requests, &updater_inputs] {
        update::offer_download(bridge::download_needs(app, recorder_requests, process.download, updater_inputs), true);
      },
      [&page_events](const app::Settings& s) { app::settings::emit_settings_changed(page_events, s); },
      [&shell](int code) {
        if (exit_request_passes(code)) shell.exit(code);
      },
      rt.executor(),
      recorder_requests,
      [settings_jobs = boost::asio::make_strand(rt.blocking())](std::function<void()> work) {
        boost::asio::post(settings_jobs, std::move(work));
      }};

  // A new version on trial says it stands once it does (trial_standing.h).
  std::optional<TrialStanding> trial_standing;
  // Every Quit is the tray's (a signal from outside takes it too).
  auto choose_in_tray = [&](const std::string& id) {
    if (id == "quit" && trial_standing) trial_standing->quitting();
    tray::on_menu(menu_actions, id);
  };

  // The recorder's surfaces and routines, kept for the whole run.
  ShellTray recorder_tray(app, [&tray_state]() -> tray::TrayState* { return tray_state ? &*tray_state : nullptr; });
  ShellMainWindow recorder_main_window(app, process.portal_dark);
  shortcut::PooledCaptureShortcut capture_shortcut(shortcut_context);
  HostPortalGuard portal_guard([&app] { return shell::portal_host(app); });
  SystemAudioDevices audio_devices(*sound_system, *sound_server, clock);
  shell::ShellFloatingBar floating_bar(app, process, notices);
  std::unique_ptr<ServiceSignIn> sign_in;
  std::optional<recorder::SessionLinks> session_links;
  std::optional<ProgramUpdates> recorder_updates;
  std::optional<ProgramWatchers> companion_watchers;
  auto screen_grabber = platform::x11::make_x11_screen_grabber();
  auto foreground_windows = platform::x11::make_x11_foreground_windows();
  ProgramWindows companion_windows(notify_context,
                                   capture::CaptureNeeds{app, process.capture, *screen_grabber});
  resume::CardWindows card_windows(
      resume::CardLinks{shell, card_desk, *work_windows, process.portal_dark, {net_context, &card_desk}, rt.executor(),
                        shell::local_page_url("resume.html"), static_cast<std::uint32_t>(::getpid())},
      companion_windows);

  // Asked once per process, by the speech-model task and the session start.
  local_asr::CpuCheck cpu_check;
  // The public website's models, or those of a stand-in named by
  // TESSARIL_MODELS_SOURCE (the run command's and the tests' fake service).
  // Read once, by whichever asks first (the model task or a session start).
  local_asr::models::ModelSource models_source;
  std::once_flag models_source_read;
  auto source_of_models = [&models_source, &models_source_read]() -> const local_asr::models::ModelSource& {
    std::call_once(models_source_read, [&] {
      models_source = local_asr::models::builtin_source();
      if (auto file = runtime::process_env()("TESSARIL_MODELS_SOURCE")) {
        auto other = local_asr::models::read_source_file(*file);
        if (other) {
          models_source = std::move(*other);
        } else {
          log::get("local_asr")->warn("{}; the built-in models are used", other.error());
        }
      }
    });
    return models_source;
  };
  const recorder::LocalEngineLinks local_engine{
      [&cpu_check] { return cpu_check.supported(); },
      [&source_of_models](const std::filesystem::path& dir) {
        return local_asr::models::ready_paths(dir, source_of_models().catalogue);
      },
      [&clock, &live_workers](local_asr::engine::EngineConfig config) {
        auto services = local_asr::engine::default_engine_services(clock);
        services.stragglers = &live_workers;
        return local_asr::engine::start(std::move(config), services);
      }};

  SetupServices services;
  services.load_token = [&trial] {
    // On trial, the time the store waits for the user to unlock it is not
    // held against the new version: its watcher stops its clock meanwhile.
    platform::UserWait waits;
    if (trial) {
      waits.begins = [fd = *trial] { platform::linux_install::tell_trial_waiting(fd, true); };
      waits.ends = [fd = *trial] { platform::linux_install::tell_trial_waiting(fd, false); };
    }
    return app::load_token(std::move(waits));
  };
  services.manage = [&app, &rt](std::shared_ptr<app::AppState> state) {
    // state.json is written on the blocking pool: whoever changes it never waits for the disk.
    state->local_state.save_on([&rt](std::function<void()> job) { boost::asio::post(rt.blocking(), std::move(job)); });
    app.manage(std::move(state));
  };
  // On trial, the note about the update stays in state.json until the new
  // version has come up: the version that ran reads it if it comes back.
  services.keep_update_note = trial.has_value();
  if (update_failed)
    services.update_did_not_start = [&process, &website](app::AppState& state, const app::UpdateFrom& from) {
      update::show_failed_start(state, process.download, from, website.origin);
    };
  services.sync_login_start = [&installer](app::SettingsStore& store) {
    auto options = platform::xdg::xdg_autostart_options(build::app_id, "Tessaril", installer->launch_path());
    if (!options) {
      log::get("login_start")->warn("start at log-in could not be brought in line: no home folder");
      return;
    }
    login_start::sync(*platform::xdg::make_xdg_autostart(*options), store);
  };
  services.build_tray = [&]() -> runtime::Result<> {
    if (!folders) return tl::unexpected(std::string("no folder for the tray pictures"));
    auto plain = tray::icon_for_size(
        platform::ayatana::small_icon_width(),
        [](std::uint32_t side) { return config::icon_at_size(config::embedded_icon_ico, static_cast<int>(side)); },
        [&context]() { return context->default_window_icon; });
    if (!plain) return tl::unexpected(plain.error());
    auto built = tray::build(platform::ayatana::ayatana_tray_maker(folders->runtime), std::move(*plain),
                             choose_in_tray);
    if (!built) return tl::unexpected(built.error());
    tray_state = std::move(*built);
    return {};
  };
  services.add_shortcut_plugin = [&]() -> runtime::Result<> {
    auto made = platform::x11::make_x11_global_shortcuts(
        shell, [&shortcut_context](const std::string& key, platform::ShortcutEvent event) {
          shortcut::on_pressed(shortcut_context, key, event);
        });
    if (!made) return tl::unexpected(made.error());
    global_shortcuts = std::move(*made);
    return {};
  };
  services.watch_shortcut = watch_shortcut;
  services.add_link_plugin = [] { return runtime::Result<>{}; };
  services.listen_links = [&] { deep_link::listen(&links, link_context, rt.executor()); };
  services.start_links = [&links] { return links.current(); };
  services.take_link = [&](std::string_view link) {
    return deep_link::take_link(last_link, clock, shell::portal_base(app), link);
  };
  services.start_recorder = [&](std::shared_ptr<app::AppState> state) {
    sign_in = std::make_unique<ServiceSignIn>(net_context, state->token);
    const net::NetContext& net = net_context;
    auto audio_socket = net::socket_settings(net);
    audio_socket.audio = true;
    session_links.emplace(recorder::SessionLinks{net, net::socket_connector(std::move(audio_socket)),
                                                 net::socket_connector(net::socket_settings(net)), recorder_requests});
    recorder::RecorderNeeds needs{shell,        recorder_tray,     floating_bar, recorder_main_window,
                                  capture_shortcut, portal_guard, notices, audio_devices,
                                  *sign_in,     process,           clock,    rt.blocking(),
                                  make_detector, &*session_links};
    needs.local_engine = &local_engine;
    update::InstallNeeds install;
    install.state = state.get();
    install.records = &process.download;
    install.installer = installer.get();
    install.public_key = updater_inputs.public_key;
    install.running = build::version;
    install.blocking = [&rt](std::function<void()> work) { boost::asio::post(rt.blocking(), std::move(work)); };
    install.report_failed = [&rt, recorder_requests](std::string reason) {
      runtime::spawn(rt.executor(), [](runtime::Sender<recorder::RecorderRequest> to, std::string why)
                                        -> boost::asio::awaitable<void> {
        recorder::RecorderRequest failed = recorder::request::UpdateFailed{std::move(why)};
        auto sending = to.send(std::move(failed));
        (void)co_await std::move(sending);  // a recorder that has ended is passed over
      }(recorder_requests, std::move(reason)));
    };
    install.restart = [&app, &shell, &restart_into, &instance](std::filesystem::path program) {
      shell.post([&app, &shell, &restart_into, &instance, program = std::move(program)] {
        // The window's place is kept for the new version; the rest ends as at Quit.
        if (auto state = app.app_state()) app::save_placement(state->placement);
        // Later launches wait for the new version, which keeps the claim.
        if (instance) (void)instance->hold();
        restart_into = program;
        shell.exit(0);
      });
    };
    recorder_updates.emplace(bridge::download_needs(app, recorder_requests, process.download, updater_inputs),
                             std::move(install), opener);
    needs.updates = &*recorder_updates;
    companion_watchers.emplace(
        reports::WatchLinks{net, recorder_requests},
        slides::WatchLinks{&clock, rt.blocking(),
                           slides::program_looks(shell, rt.blocking(), *foreground_windows, *screen_grabber), {}, {}});
    needs.watchers = &*companion_watchers;
    needs.windows = &card_windows;
    // Meeting ends the service was not told of, from this run or an earlier one.
    runtime::spawn(rt.executor(), [](recorder::PendingEndsNeeds ends,
                                     std::shared_ptr<app::AppState>) -> boost::asio::awaitable<void> {
      auto working = recorder::pending_ends_worker(std::move(ends));
      co_await std::move(working);  // named: the co_await rule
    }(recorder::PendingEndsNeeds{*state, net, recorder_requests}, state));
    // The task holds its own reference to the state for as long as it runs.
    runtime::spawn(rt.executor(), [](recorder::RecorderNeeds needs, std::shared_ptr<app::AppState> state,
                                     runtime::Receiver<recorder::RecorderRequest> receiver) -> boost::asio::awaitable<void> {
      co_await recorder::run(needs, *state, std::move(receiver));
    }(needs, state, std::move(recorder_receiver)));
  };
  services.add_updater_plugin = [&]() -> runtime::Result<> {
    if (website.note) {
      if (website.refused)
        log::get("update")->warn("{}", *website.note);
      else
        log::get("update")->info("{}", *website.note);
    }
    if (auto made = update::SelfUpdater::make(updater_inputs); !made) return tl::unexpected(made.error());
    if (auto installed = installer->check_installed(); !installed) return installed;
    process.download.updater_started.store(true);
    return {};
  };
  services.start_update_task = [&](std::shared_ptr<app::AppState> state) {
    update::CheckNeeds check{state.get(), &clock, nullptr, nullptr};
    check.fetch = [&updater_inputs] {
      return update::fetch_latest(updater_inputs.site, update::manifest_address(updater_inputs.site.origin),
                                  build::version);
    };
    check.send_offer = [recorder_requests](update::UpdateOffer offer) -> boost::asio::awaitable<bool> {
      recorder::RecorderRequest offered = recorder::request::UpdateOffered{std::move(offer)};
      auto sending = recorder_requests.send(std::move(offered));
      co_return co_await std::move(sending) == runtime::SendResult::sent;
    };
    // The task holds its own reference to the state for as long as it runs.
    runtime::spawn(rt.executor(), [](update::CheckNeeds needs, std::shared_ptr<app::AppState>) -> boost::asio::awaitable<void> {
      auto checking = update::run(std::move(needs));
      co_await std::move(checking);
    }(std::move(check), state));
  };
  services.start_log_shipping = [&](std::shared_ptr<app::AppState> state) {
    if (!log_paths) return false;
    runtime::spawn(rt.executor(), logship::run(std::move(state), *log_paths, net_context, rt.blocking()));
    return true;
  };
  services.start_model_task = [&](std::shared_ptr<app::AppState> state) {
    const std::filesystem::path dir = state->models_dir;
    local_asr::models::TaskContext context{net_context, source_of_models(), &cpu_check};
    runtime::spawn(rt.executor(), local_asr::models::model_task(dir, std::move(state), std::move(context)));
  };
  services.open_portal = [&app](const std::optional<std::string>& address) { shell::open_portal(app, address); };
  services.toast = [&notify_context](const std::string& title, const std::string& body) {
    notify::spawn_toast(notify_context, title, body, std::nullopt);
  };

  // Ending the program from outside (a log-out, Ctrl+C in a terminal) is the
  // tray's Quit: a running recording is stopped and saved first, then the
  // event loop ends and the placement is saved. A second signal ends it at once.
  struct SignalQuit {
    decltype(choose_in_tray)* choose;
    platform::gtk::GtkShell* shell;
    bool asked = false;
  } signal_quit{&choose_in_tray, &shell};
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          auto* quit = static_cast<SignalQuit*>(data);
          if (quit->asked) {
            quit->shell->exit(0);
            return G_SOURCE_REMOVE;
          }
          quit->asked = true;
          log::get()->info("asked to end: a running recording is saved first");
          (*quit->choose)("quit");
          return G_SOURCE_CONTINUE;
        },
        &signal_quit);
  }

  // The new version on trial says it stands: its record goes and its watcher
  // hears it, file work for the blocking pool, or for the end of the run when
  // a Quit left the pool no time for it.
  std::once_flag trial_said;
  auto say_trial_stands = [&] {
    std::call_once(trial_said, [&] {
      auto logger = log::get("update");
      if (auto confirmed =
              platform::linux_install::confirm_trial(platform::linux_install::running_program(), build::version, *trial);
          !confirmed) {
        logger->warn("Tessaril {} could not say it has come up: {}", build::version, confirmed.error());
        return;
      }
      logger->info("Tessaril {} has come up, so the update stays", build::version);
      if (auto state = app.app_state())
        app::local_state::change_and_save(state->local_state, [](app::LocalState& r) { r.update_from.reset(); });
    });
  };
  if (trial) trial_standing.emplace([&] { boost::asio::post(rt.blocking(), say_trial_stands); });
  // It has shown itself once its main window has drawn its first frame, or,
  // started in the tray, once its tray icon is shown (the setup step built it).
  auto watch_trial_standing = [&] {
    const bool windowed = shell.has_window(shell::labels::main) && shell.is_visible(shell::labels::main).value_or(false);
    if (!windowed || !shell.when_drawn(shell::labels::main, [&] { trial_standing->shown(); })) trial_standing->shown();
    runtime::spawn(rt.executor(), [](runtime::Clock& clock, runtime::MonoTime at,
                                     std::function<void()> then) -> boost::asio::awaitable<void> {
      auto sleeping = runtime::sleep_until(clock, at);
      co_await std::move(sleeping);
      then();
    }(clock, began + trial_settle_time, [&shell, &trial_standing] {
      shell.post([&trial_standing] { trial_standing->settled(); });
    }));
  };

  // 9, 12. The setup step runs once the event loop is ready.
  shell.post([&] {
    auto state = setup(minimized, folders, services);
    if (!state) panic("Failed to setup app: " + state.error());
    start_second_launches();
    if (trial) watch_trial_standing();
  });

  const int code = shell.run();
  // The event loop has ended: the placement is the last file written.
  if (auto state = app.app_state()) app::save_placement(state->placement);
  if (restart_into)
    log::get()->info("Tessaril ends to start the new version from {}", restart_into->string());
  else
    log::get()->info("Tessaril ends with code {}", code);
  timers.stop();
  rt.stop();
  if (trial_standing && trial_standing->said()) say_trial_stands();
  // What the blocking pool had no time to write.
  if (auto state = app.app_state()) state->local_state.flush();
  // A worker still decoding would read the speech library's static data as
  // the exit frees it: past the wait, leave without that clean-up.
  const bool settled = local_asr::engine::wait_at_exit(live_workers, clock);
  log::flush();
  if (restart_into) {
    // The single-instance claim goes with the new version (or with the one
    // that ran, when it comes back): no launch meanwhile becomes an instance.
    // Returns only when neither the new version nor the one that ran started.
    (void)installer->start_on_trial(*restart_into, instance ? instance->hold() : platform::ExecHandover{});
    return 1;
  }
  if (!settled) std::_Exit(code);
  return code;
}

}  // namespace tessaril::program
