#include "shell/portal_scripts.h"

#include "platform/on_main.h"
#include "runtime/clock.h"
#include "runtime/json.h"
#include "shell/app_handle.h"
#include "shell/layout.h"
#include "shell/main_window.h"
#include "shell/navigation.h"
#include "shell/tasks.h"
#include "url/url.h"

namespace tessaril::shell {

namespace {

// Both scripts start alike: the top-level document of the portal host only,
// and one way to call a command that never throws into the page.
constexpr const char* script_start = R"js((() => {
  if (window.top !== window || location.hostname !== "__HOST__") return;
  const call = (command, args) => {
    try {
      const bridge = window.__TESSARIL_BRIDGE__;
      if (bridge && typeof bridge.invoke === "function") return Promise.resolve(bridge.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
    return Promise.reject(new Error("no bridge"));
  };
)js";

constexpr const char* bridge_body = R"js(  window.__TESSARIL_DESKTOP__ = {
    version: "__VERSION__",
    tokenStore: true,
    updateNotice: true,
    connectHandoff: true,
    firstScreen: true,
    companionBar: true,
  };
  // The record pages belong to the desktop recorder, not to the portal view.
  const recordPage = (path) => path === "/live" || path.startsWith("/live/");
  const openRecorder = () => { call("open_recorder", {}).catch(() => {}); };
  if (recordPage(location.pathname)) {
    history.replaceState(history.state, "", "/dashboard");
    // Once every document-start script has run: the bridge's relay is one of them.
    setTimeout(openRecorder, 0);
  }
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    const from = event.target instanceof Element ? event.target : null;
    const anchor = from ? from.closest("a[href]") : null;
    if (!anchor) return;
    let to;
    try {
      to = new URL(anchor.getAttribute("href"), location.href);
    } catch (error) {
      return;
    }
    if (to.origin !== location.origin || !recordPage(to.pathname)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    openRecorder();
  }, true);
  const check = () => {
    if (!recordPage(location.pathname)) return;
    history.back();
    openRecorder();
  };
  const later = () => { setTimeout(check, 0); };
  for (const name of ["pushState", "replaceState"]) {
    const original = history[name];
    history[name] = function (...args) {
      const result = original.apply(this, args);
      later();
      return result;
    };
  }
  window.addEventListener("popstate", later);
})();
)js";

constexpr const char* theme_body = R"js(  let told = null;
  let pending = null;
  const tell = (dark) => {
    if (dark === told) return;
    told = dark;
    call("set_theme", { dark }).catch(() => { if (told === dark) told = null; });
  };
  const look = () => {
    if (pending !== null) {
      clearTimeout(pending);
      pending = null;
    }
    const root = document.documentElement;
    if (root && root.getAttribute("data-theme") === "dark") {
      tell(true);
    } else {
      pending = setTimeout(() => {
        pending = null;
        tell(false);
      }, 200);
    }
  };
  const start = () => {
    const root = document.documentElement;
    if (root) new MutationObserver(look).observe(root, { attributes: true, attributeFilter: ["data-theme"] });
    look();
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start, { once: true });
  } else {
    start();
  }
})();
)js";

boost::asio::awaitable<void> strip_task(AppHandle& app, std::uint64_t generation, runtime::MonoTime due) {
  co_await runtime::sleep_until(app.clock(), due);
  auto& records = app.records();
  if (records.navigation.generation.load() != generation) co_return;
  if (records.layout.companion_bar.load() != CompanionBar::unknown) co_return;
  records.layout.companion_bar.exchange(CompanionBar::absent);
  // The layout is the main thread's: the timer's worker hops there.
  auto laying_out = platform::on_main(app.shell(), [&app] { layout_main_window(app); });
  co_await std::move(laying_out);  // named: the co_await rule
}

// Appended in place: g++ 12 reads `std::string(a) + b` as a copy out of
// bounds (-Warray-bounds).
std::string script_with(const char* body) {
  std::string script(script_start);
  script += body;
  return script;
}

}  // namespace

std::string desktop_bridge_script() { return script_with(bridge_body); }
std::string theme_script() { return script_with(theme_body); }

std::string portal_host(AppHandle& app) {
  auto host = url::host_of(portal_base(app));
  return host.empty() ? builtin_portal_host() : host;
}

std::string portal_guard_script(std::string_view host, std::string_view script) {
  return "(() => { if (location.hostname !== " + json::dump_compact(json::Json(std::string(host))) + ") return; " +
         std::string(script) + " })()";
}

void on_page_load(AppHandle& app, platform::LoadStage stage) {
  if (stage == platform::LoadStage::finished) strip_timer(app);
}

void strip_timer(AppHandle& app) {
  spawn(app, strip_task(app, app.records().navigation.generation.load(), app.clock().now() + strip_wait));
}

void companion_bar_reported(AppHandle& app, bool standing) {
  auto& records = app.records();
  ++records.navigation.generation;
  records.layout.companion_bar.store(standing ? CompanionBar::stands : CompanionBar::absent);
  layout_main_window(app);
}

}  // namespace tessaril::shell
