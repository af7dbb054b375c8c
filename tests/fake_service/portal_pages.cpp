#include "fake_service/portal_pages.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>

namespace tessaril::fake {
namespace {

// Shared by every page: calling the bridge and reporting back.
constexpr const char* page_head = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tessaril portal</title>
<style>
body { font: 16px/1.5 sans-serif; margin: 0; background: #f4f6f8; color: #17202a; }
header { background: #17435e; color: #fff; padding: 16px 24px; font-size: 20px; }
main { padding: 24px; }
.card { background: #fff; border-radius: 8px; padding: 16px 20px; box-shadow: 0 1px 3px #0002; max-width: 560px; overflow-wrap: anywhere; }
a { color: #17435e; }
button { font: inherit; padding: 6px 16px; }
</style>
<script>
  var bridge = window.__TESSARIL_BRIDGE__;
  function call(command, args) {
    if (!bridge) return Promise.resolve({ ok: false, error: 'no bridge' });
    return bridge.invoke(command, args).then(function (value) { return { ok: true, value: value }; },
                                             function (error) { return { ok: false, error: String(error) }; });
  }
  function report(what) {
    what.origin = location.origin;
    return fetch('/fake/report', { method: 'POST', body: JSON.stringify(what) });
  }
  function show(text) {
    var p = document.createElement('p');
    p.textContent = text;
    document.querySelector('.card').appendChild(p);
  }
</script></head><body><header>Tessaril</header>
)html";

constexpr const char* dashboard_page = R"html(<main><div class="card">
<h1 id="title">Your meetings</h1>
<p>This is the local stand-in of the Tessaril portal. No meetings yet.</p>
<p><a id="sign-in" href="/login">Sign in</a> · <a id="sign-out" href="/logout">Sign out</a></p>
<p><button id="update-now">Update now</button></p>
</div></main>
<script>
  // The website's Update now, as the portal offers it.
  document.getElementById('update-now').addEventListener('click', function () {
    call('update_now', {}).then(function (r) {
      show('update_now: ' + JSON.stringify(r));
      report({ page: 'update-now', answer: r });
    });
  });
  var frame = new URLSearchParams(location.search).get('frame');
  if (frame) {
    var f = document.createElement('iframe');
    f.src = frame;
    document.querySelector('.card').appendChild(f);
  }
  call('portal_ready', {});
  // What the portal may read of the recorder itself (the recorder's own pages read it).
  Promise.all([call('get_state', {}), call('get_transcript', {})]).then(function (r) {
    report({ page: 'portal-reads', get_state: r[0], get_transcript: r[1] });
  });
  Promise.all([call('desktop_info', {}), call('get_auth_token', {})]).then(function (r) {
    show('desktop_info: ' + JSON.stringify(r[0]));
    show(r[1].ok && r[1].value ? 'Signed in.' : 'Signed out.');
    report({ page: 'dashboard', desktop_info: r[0], token: r[1], kept: localStorage.getItem('tessaril.auth.token') });
    // Then every change of what the program says of its recording.
    if (window.__TESSARIL_FAKE_STILL__) return;
    var last = JSON.stringify(r[0]);
    setInterval(function () {
      call('desktop_info', {}).then(function (info) {
        var now = JSON.stringify(info);
        if (now === last) return;
        last = now;
        report({ page: 'dashboard', desktop_info: info });
      });
    }, 500);
  });
</script></body></html>
)html";

constexpr const char* report_page = R"html(<main><div class="card">
<h1 id="title">Your meeting report</h1>
<p id="meeting"></p>
<p><a href="/dashboard">Back to your meetings</a></p>
</div></main>
<script>
  var id = decodeURIComponent(location.pathname.split('/')[2] || '');
  document.getElementById('meeting').textContent = 'The stand-in report of meeting ' + id + '.';
  report({ page: 'post-meeting', href: location.href });
</script></body></html>
)html";

constexpr const char* login_page = R"html(<main><div class="card">
<h1>Sign in to Tessaril</h1>
<p>The local stand-in of the portal's sign-in page.</p>
<p><button id="sign-in">Sign in</button></p>
<p><a id="back" href="/dashboard">Back to your meetings</a></p>
</div></main>
<script>
  function signIn() {
    fetch('/fake/sign-in', { method: 'POST' }).then(function (r) { return r.json(); }).then(function (issued) {
      localStorage.setItem('tessaril.auth.token', issued.token);
      return call('set_auth_token', { token: issued.token }).then(function (handed) {
        return call('get_auth_token', {}).then(function (back) {
          return fetch('/v1/users/me', { headers: { Authorization: 'Bearer ' + back.value } }).then(function (me) {
            return report({ page: 'login', issued: issued.token, handed_over: handed, read_back: back, me: me.status });
          });
        });
      });
    }).then(function () { location.assign('/dashboard'); });
  }
  document.getElementById('sign-in').addEventListener('click', signIn);
  if (new URLSearchParams(location.search).get('auto') === '1') signIn();
</script></body></html>
)html";

constexpr const char* logout_page = R"html(<main><div class="card">
<h1>Sign out of Tessaril</h1>
<p><button id="sign-out">Sign out</button></p>
</div></main>
<script>
  function signOut() {
    call('set_auth_token', { token: null }).then(function (handed) {
      return report({ page: 'logout', handed_over: handed });
    }).then(function () { location.assign('/dashboard'); });
  }
  document.getElementById('sign-out').addEventListener('click', signOut);
  if (new URLSearchParams(location.search).get('auto') === '1') signOut();
</script></body></html>
)html";

constexpr const char* frame_page = R"html(<main><div class="card"><p>A page inside a frame.</p></div></main>
<script>
  var parentBridge;
  try { parentBridge = typeof parent.__TESSARIL_BRIDGE__; } catch (e) { parentBridge = e.name; }
  call('get_auth_token', {}).then(function (r) {
    report({ page: 'frame', token: r, parent_bridge: parentBridge, webkit: typeof window.webkit });
  });
</script></body></html>
)html";

constexpr const char* elsewhere_page = R"html(<main><div class="card"><p>A page of another origin.</p></div></main>
<script>
  Promise.all([call('get_auth_token', {}), call('desktop_info', {})]).then(function (r) {
    report({ page: 'elsewhere', token: r[0], desktop_info: r[1], webkit: typeof window.webkit });
  });
</script></body></html>
)html";

// A portal without a companion bar of its own says so on every page of its
// own, at once and whenever the program asks again (as it does when the
// recorder panel closes), so the program's status strip need not wait for it.
constexpr const char* no_bar_script = R"html(<script>
  function noBar() { call('companion_bar', { standing: false }); }
  window.addEventListener('tessaril-desktop-ask-bar', noBar);
  noBar();
</script>
)html";

constexpr const char* auto_sign_in_script = R"html(<script>
  call('get_auth_token', {}).then(function (r) {
    if (r.ok && r.value) return;
    if (sessionStorage.getItem('tessaril.fake.auto') === '1') return;
    sessionStorage.setItem('tessaril.fake.auto', '1');
    location.assign('/login?auto=1');
  });
</script>
)html";

Answer html(const std::string& body, std::chrono::milliseconds hold = {}, const std::string& more = "") {
  Answer a;
  a.delay = hold;
  a.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  a.body = std::string(page_head) + body + more;
  return a;
}

struct IssuedTokens {
  std::mutex mutex;
  std::set<std::string> tokens;
  std::mt19937_64 random{std::random_device{}()};
};

}  // namespace

void serve_portal_pages(FakeService& service, PortalPageOptions options) {
  const auto hold = options.hold;
  auto issued = std::make_shared<IssuedTokens>();
  service.on("GET", "/", [](const Request&) {
    Answer a;
    a.status = 302;
    a.headers.push_back({"Location", "/dashboard"});
    return a;
  });
  // The still mark comes before the page's own script: that script reads it
  // once the bridge answers, which without a bridge (a plain browser view) is
  // before the parser would reach anything after it.
  const std::string dashboard_body =
      std::string(options.still ? "<script>window.__TESSARIL_FAKE_STILL__ = true;</script>\n" : "") + dashboard_page;
  // The portal's own pages: the start page, a report, signing in and out.
  const std::string bar = options.answer_bar ? no_bar_script : "";
  const std::string dashboard_more = bar + (options.auto_sign_in ? auto_sign_in_script : "");
  service.on("GET", "/dashboard", html(dashboard_body, hold, dashboard_more));
  service.on("GET", "/post-meeting/*", html(report_page, hold, bar));
  service.on("GET", "/login", html(login_page, hold, bar));
  service.on("GET", "/logout", html(logout_page, hold, bar));
  service.on("GET", "/fake/frame", html(frame_page, hold));
  service.on("GET", "/fake/elsewhere", html(elsewhere_page, hold));
  Answer taken;
  taken.status = 204;
  service.on("POST", "/fake/report", taken);
  service.on("POST", "/fake/sign-in", [issued](const Request&) {
    std::lock_guard lock(issued->mutex);
    const std::string token = "fake-" + std::to_string(issued->random());
    issued->tokens.insert(token);
    return Answer::json(200, R"({"token":")" + token + R"("})");
  });
  service.on("GET", "/v1/users/me", [issued](const Request& request) {
    const auto header = request.header("Authorization").value_or("");
    const std::string prefix = "Bearer ";
    std::lock_guard lock(issued->mutex);
    if (header.rfind(prefix, 0) == 0 && issued->tokens.count(header.substr(prefix.size())))
      return Answer::json(200, R"({"email":"sam@example.com","full_name":"Sam Example","transcription_language":null})");
    return Answer::json(401, R"({"detail":"Not authenticated"})");
  });
}

std::vector<std::string> page_reports(const FakeService& service) {
  std::vector<std::string> out;
  for (const auto& request : service.requests_to("POST", "/fake/report")) out.push_back(request.body);
  return out;
}

}  // namespace tessaril::fake
