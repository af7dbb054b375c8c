#include "fake_service/portal_pages.h"

namespace tessaril::fake {
namespace {

Answer page(const char* html) {
  Answer a;
  a.status = 200;
  a.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  a.body = html;
  return a;
}

constexpr const char* dashboard_html = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tessaril portal</title>
<style>
body { font: 16px/1.5 sans-serif; margin: 0; background: #f4f6f8; color: #17202a; }
header { background: #17435e; color: #fff; padding: 16px 24px; font-size: 20px; }
main { padding: 24px; }
.card { background: #fff; border-radius: 8px; padding: 16px 20px; box-shadow: 0 1px 3px #0002; max-width: 560px; }
a { color: #17435e; }
</style></head>
<body><header>Tessaril</header>
<main><div class="card">
<h1 id="title">Your meetings</h1>
<p>This is the local stand-in of the Tessaril portal. No meetings yet.</p>
<p><a id="sign-in" href="/login">Sign in</a></p>
</div></main></body></html>)";

constexpr const char* login_html = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in to Tessaril</title>
<style>
body { font: 16px/1.5 sans-serif; margin: 0; background: #f4f6f8; color: #17202a; }
main { padding: 48px; }
.card { background: #fff; border-radius: 8px; padding: 16px 20px; box-shadow: 0 1px 3px #0002; max-width: 420px; }
</style></head>
<body><main><div class="card">
<h1>Sign in to Tessaril</h1>
<p>The local stand-in of the portal's sign-in page.</p>
<p><a id="back" href="/dashboard">Back to your meetings</a></p>
</div></main></body></html>)";

}  // namespace

void serve_portal_pages(FakeService& service) {
  service.on("GET", "/", [](const Request&) {
    Answer a;
    a.status = 302;
    a.headers.push_back({"Location", "/dashboard"});
    return a;
  });
  service.on("GET", "/dashboard", page(dashboard_html));
  service.on("GET", "/login", page(login_html));
}

}  // namespace tessaril::fake
