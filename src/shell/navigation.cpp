#include "shell/navigation.h"

#include "build_config.h"
#include "platform/on_main.h"
#include "platform/opener.h"
#include "runtime/log.h"
#include "shell/app_handle.h"
#include "shell/layout.h"
#include "shell/main_window.h"
#include "shell/navigation_hosts.h"
#include "shell/tasks.h"
#include "url/url.h"

namespace tessaril::shell {

std::string website_host() { return url::host_of(build::website_origin); }
std::string builtin_portal_host() { return url::host_of(build::portal_origin); }

namespace {

bool on_website(std::string_view host) {
  const auto site = website_host();
  return host == site || (host.size() > site.size() && host.ends_with("." + site));
}

// The scheme as the address parser gives it; empty when it does not parse.
std::string scheme_of(const std::optional<url::Url>& url) { return url ? url->scheme : std::string(); }

bool allowed(const std::optional<url::Url>& url, std::string_view portal_host) {
  const auto scheme = scheme_of(url);
  if (scheme.empty()) return false;
  if (scheme == "about") return true;
  if (scheme != "https" && scheme != "http") return false;
  const bool secure = scheme == "https";
  const auto& host = url->host;
  if (host.empty()) return false;
  if (host == portal_host || on_website(host)) return true;
  if (!secure) return false;
  return allowed_sign_in_host(host);
}

// Runs on a runtime worker: the layout asks and moves the main thread's
// windows, so it goes there through the hop (after the handler has returned).
boost::asio::awaitable<void> lay_out_again(AppHandle& app) {
  auto laying_out = platform::on_main(app.shell(), [&app] { layout_main_window(app); });
  co_await std::move(laying_out);  // named: the co_await rule
}

}  // namespace

bool allowed_in_portal(std::string_view url, std::string_view portal_host) {
  return allowed(url::parse_url(url), portal_host);
}

bool on_navigation(AppHandle& app, const std::string& portal_host, const std::string& url) {
  auto& records = app.records();
  if (allowed(url::parse_url(url), portal_host)) {
    note_portal_address(app, url, portal_host);
    ++records.navigation.generation;
    records.layout.companion_bar.exchange(CompanionBar::unknown);
    // Not here: this runs inside the web view's own handler. The strip gives
    // way until the new page tells whether its bar stands.
    spawn(app, lay_out_again(app));
    return true;
  }
  records.navigation.refused.exchange(true);
  open_link_outside(app, url);
  return false;
}

void on_new_window(AppHandle& app, const std::string& url) { open_link_outside(app, url); }

void open_link_outside(AppHandle& app, const std::string& url) {
  auto log = log::get("shell");
  const auto parsed = url::parse_url(url);
  const auto scheme = scheme_of(parsed);
  const bool web = (scheme == "http" || scheme == "https") && !parsed->host.empty();
  if (!web && scheme != "mailto") {
    log->warn("refused to open a {} link from the portal", scheme);
    return;
  }
  const std::string what = web ? parsed->host : "a " + scheme + " link";
  if (auto opened = app.opener().open(url); !opened) {
    log->warn("the browser could not open {}: {}", what, opened.error());
    return;
  }
  log->info("opened {} in the browser", what);
}

}  // namespace tessaril::shell
