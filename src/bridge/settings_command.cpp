#include "bridge/settings_command.h"

#include "app/app_state.h"
#include "audio/route.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "runtime/text.h"
#include "app/token_slot.h"
#include "platform/on_main.h"
#include "url/portal_origin.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/loading.h"
#include "shell/main_window.h"
#include "shell/offline.h"
#include "shell/shell_page_events.h"
#include "shell/tasks.h"
#include "url/url.h"
#include "shell/window_placement.h"

#include <unicode/idna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

namespace tessaril::bridge {

namespace {

constexpr const char* must_be_https = "The Tessaril address must start with https://";
constexpr const char* plain_http = "Plain http is only allowed for localhost; use https://";

constexpr std::array<std::string_view, 6> call_apps{"teams", "zoom", "meet", "webex", "slack", "browser"};
constexpr std::size_t max_exceptions = 20;
constexpr std::size_t max_exception_chars = 80;

std::size_t chars_of(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// A domain name in its ASCII form, as a browser's address bar turns it; none
// when it is not a valid name.
std::optional<std::string> ascii_host(const std::string& host) {
  if (host.starts_with("[")) return host;  // an IPv6 literal
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  idna->nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<int32_t>(host.size())), sink, info, status);
  if (U_FAILURE(status) || info.hasErrors() || out.empty()) return std::nullopt;
  return out;
}

bool loopback(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

runtime::Result<std::string> clean_portal_address(std::string_view sent) {
  // Trimmed, without trailing "/", the built-in origin when nothing is left;
  // then checked like any other.
  const std::string origin_text = url::portal_origin(sent);
  const std::string_view t = origin_text;
  const std::string just_the_site = "The Tessaril address is just the site, such as " + url::portal_origin({});
  // Read strictly, so that no reader of the address can take it for another:
  // no white space or control characters, and below no backslash and no user
  // name, whatever a parser would make of them.
  for (unsigned char c : t)
    if (c <= 0x20 || c == 0x7f) return tl::unexpected(std::string(must_be_https));
  auto url = url::parse_url(t);
  if (!url && t.find('\\') != std::string_view::npos) return tl::unexpected(just_the_site);
  if (!url || url->host.empty() || url->host.find('%') != std::string::npos)
    return tl::unexpected(std::string(must_be_https));
  if (url->scheme != "https" && url->scheme != "http") return tl::unexpected(std::string(must_be_https));
  if (url->scheme == "http" && !loopback(url->host)) return tl::unexpected(std::string(plain_http));
  if (t.find('\\') != std::string_view::npos || t.find('@') != std::string_view::npos ||
      (url->path != "" && url->path != "/") || t.find('?') != std::string_view::npos ||
      t.find('#') != std::string_view::npos)
    return tl::unexpected(just_the_site);
  auto host = ascii_host(url->host);
  if (!host) return tl::unexpected(std::string(must_be_https));
  const int default_port = url->scheme == "https" ? 443 : 80;
  std::string origin = url->scheme + "://" + *host;
  if (url->port > 0 && url->port != default_port) origin += ":" + std::to_string(url->port);
  return origin;
}

app::Settings clean_settings(app::Settings s, std::string address) {
  s.app_origin = std::move(address);
  s.start_after_seconds = std::min<std::uint64_t>(s.start_after_seconds, 120);
  s.end_after_seconds = std::clamp<std::uint64_t>(s.end_after_seconds, 3, 600);
  s.quiet_end_minutes = std::min<std::uint64_t>(s.quiet_end_minutes, 120);
  std::erase_if(s.watch, [](const std::string& key) {
    return std::find(call_apps.begin(), call_apps.end(), key) == call_apps.end();
  });
  std::vector<std::string> kept;
  std::set<std::string> keys;
  for (const auto& entry : s.exceptions) {
    std::string trimmed(text::trim_whitespace(entry));
    if (chars_of(trimmed) > max_exception_chars) continue;
    auto key = audio::route::host_of_url(trimmed);
    if (!key || !keys.insert(*key).second) continue;
    if (kept.size() == max_exceptions) continue;
    kept.push_back(std::move(trimmed));
  }
  s.exceptions = std::move(kept);
  return s;
}

namespace {

using boost::asio::awaitable;

constexpr const char* stop_first = "Stop the recording before changing the Tessaril address.";

template <typename Fn>
awaitable<void> on_blocking(shell::AppHandle& app, Fn fn) {
  auto running = runtime::run_blocking(app.tasks().blocking, std::move(fn));
  co_await std::move(running);
}

// A new portal address: this computer signs out and the portal window is
// built anew on the new origin, at its sign-in page.
awaitable<void> change_address(app::AppState& state, const SettingsCommandNeeds& needs, const std::string& address) {
  shell::AppHandle& app = needs.app;
  auto& shell = app.shell();
  log::get("bridge")->info("the Tessaril address changed to {}; signing out", address);
  // Whether the slot held one: signed out either way (a failed store write is logged inside).
  auto signing_out = on_blocking(app, [&state] { (void)app::set_token(state.token, std::nullopt); });
  co_await std::move(signing_out);
  recorder::RecorderRequest changed = recorder::request::AuthChanged{};
  auto telling = needs.recorder.send(std::move(changed));
  (void)co_await std::move(telling);  // a recorder that has ended is passed over
  if (needs.forget_portal) needs.forget_portal();
  app.records().layout.panel_open.store(false);
  shell::reset_offline_state(app);
  shell::loading::reset(app);
  // The window is the main thread's: each question and the teardown go there
  // through the hop, and the worker runs other tasks meanwhile.
  auto has_main = [&shell] { return shell.has_window(shell::labels::main); };
  auto asking = platform::on_main(shell, has_main);
  if (co_await std::move(asking)) {
    auto saving = on_blocking(app, [&app] { shell::placement::save_current(app); });
    co_await std::move(saving);
    auto closing = platform::on_main(shell, [&shell, has_main] {
      shell.destroy_window(shell::labels::main);
      return has_main();
    });
    bool standing = co_await std::move(closing);
    for (int i = 0; i < 40 && standing; ++i) {
      auto pause = runtime::sleep_for(app.clock(), std::chrono::milliseconds(50));
      co_await std::move(pause);
      auto looking = platform::on_main(shell, has_main);
      standing = co_await std::move(looking);
    }
  }
  // The sign-in page's address is read by the engine's own parser there.
  shell.post([&app] { shell::open_portal(app, std::string("/login")); });
}

awaitable<CommandResult> set_settings(app::AppState& state, const SettingsCommandNeeds& needs, app::Settings sent) {
  shell::AppHandle& app = needs.app;
  auto address = clean_portal_address(sent.app_origin);
  if (!address) co_return tl::unexpected(address.error());

  const auto in_force = app::settings::snapshot(state.settings);
  const bool changing = *address != url::portal_origin(in_force.app_origin);
  if (changing) {
    const auto phase = state.status.with([](const app::DesktopState& s) { return s.phase; });
    if (app::recording_is_on(phase)) co_return tl::unexpected(std::string(stop_first));
  }
  auto cleaned = clean_settings(std::move(sent), *address);

  // Lines written while shipping was off are never shipped.
  if (!app::settings::snapshot(state.settings).send_logs && cleaned.send_logs && needs.mark_log_shipped) {
    auto marking = on_blocking(app, needs.mark_log_shipped);
    co_await std::move(marking);
  }
  const auto copy = state.settings.change([&cleaned](app::Settings& s) { s = cleaned; });
  auto saving = on_blocking(app, [&state, &copy] { app::settings::save_settings(state.settings, copy); });
  co_await std::move(saving);
  if (needs.apply_launch_at_login) {
    const bool on = copy.record.launch_at_login;
    auto applying = on_blocking(app, [&needs, on] {
      if (auto applied = needs.apply_launch_at_login(on); !applied)
        log::get("bridge")->warn("launch at login not applied: {}", applied.error());
    });
    co_await std::move(applying);
  }
  recorder::RecorderRequest changed = recorder::request::SettingsChanged{};
  auto telling = needs.recorder.send(std::move(changed));
  (void)co_await std::move(telling);  // a recorder that has ended is passed over
  if (needs.watch_shortcut) needs.watch_shortcut();
  shell::ShellPageEvents events(app.shell());
  app::settings::emit_settings_changed(events, copy.record);
  if (changing) {
    auto moving = change_address(state, needs, *address);
    co_await std::move(moving);
  }
  co_return app::settings::settings_json(copy.record);
}

}  // namespace

void register_settings_command(Dispatcher& dispatcher, SettingsCommandNeeds needs) {
  dispatcher.add_task("set_settings", [&dispatcher, needs = std::move(needs)](
                                          platform::PageCall call) -> awaitable<CommandResult> {
    auto state = dispatcher.state_arg("set_settings");
    if (!state) co_return tl::unexpected(state.error());
    Args args("set_settings", call);
    auto value = args.required("settings");
    if (!value) co_return tl::unexpected(value.error());
    auto sent = app::settings::settings_from_json(**value);
    if (!sent) co_return tl::unexpected(args.error("settings", sent.error()));
    auto running = set_settings(**state, needs, std::move(*sent));
    co_return co_await std::move(running);
  });
}

}  // namespace tessaril::bridge
