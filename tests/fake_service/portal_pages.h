#pragma once
// The fake's portal pages: a start page (/dashboard) and a sign-in page
// (/login), plain HTML, enough for the desktop program to show a portal and
// for a person to see where they are.
#include "fake_service/fake_service.h"

namespace tessaril::fake {

void serve_portal_pages(FakeService& service);

}  // namespace tessaril::fake
