#pragma once
// The fake's portal pages: what the service's web portal does inside the
// desktop program, reduced to what the program's tests and a person trying it
// by hand need. The pages reach the program only through the page bridge and
// report what they got back to the fake (POST /fake/report, a JSON body),
// where a test reads it from the request log.
//
//   /                  goes to /dashboard
// The portal's own pages (/dashboard, /post-meeting, /login, /logout) say
// that it has no companion bar of its own, as they load and whenever the
// program asks ("tessaril-desktop-ask-bar"), unless told to keep quiet.
//
//   /dashboard         the start page: says its first screen is drawn
//                      (portal_ready), asks desktop_info and whether it is
//                      signed in, then reports every change of desktop_info
//                      (asking every 500 ms, unless still); with ?frame=<address> it holds that page in
//                      an iframe; with auto_sign_in, signed out, it goes to
//                      /login?auto=1 once
//   /post-meeting/{id} a meeting's report: names the meeting and reports the
//                      address it was opened at
//   /login             the sign-in page: "Sign in" (at once with ?auto=1) takes
//                      a token the fake issues, hands it over with
//                      set_auth_token and reads it back with get_auth_token
//   /logout            hands over no token (at once with ?auto=1)
//   /fake/frame        a page meant for an iframe: asks get_auth_token
//   /fake/elsewhere    a page meant for another origin: asks get_auth_token
//
// The fake accepts only the tokens it issued: GET /v1/users/me answers 401
// for any other.
#include "fake_service/fake_service.h"

#include <chrono>
#include <string>
#include <vector>

namespace tessaril::fake {

struct PortalPageOptions {
  std::chrono::milliseconds hold{0};  // each page is held this long before its answer (a slow portal)
  // The start page of a program that holds no token goes to the sign-in page
  // once, which signs in at once (for the run command's recording).
  bool auto_sign_in = false;
  // The start page reads desktop_info once and does not ask again every
  // 500 ms (for measuring what the program itself costs while it waits).
  bool still = false;
  // The portal's own pages say that it has no companion bar of its own
  // (companion_bar with standing false) when they load and whenever the
  // program asks; false: they never say, and the program waits its 6 s.
  bool answer_bar = true;
};

void serve_portal_pages(FakeService& service, PortalPageOptions options = {});

// The reports the pages sent, oldest first (each a JSON text).
std::vector<std::string> page_reports(const FakeService& service);

}  // namespace tessaril::fake
