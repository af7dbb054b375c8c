#include "shell/forget_portal.h"

#include "platform/shell.h"
#include "runtime/log.h"
#include "shell/labels.h"

namespace tessaril::shell {

void forget_portal(platform::Shell& shell, const CloseCoach& close_coach) {
  if (shell.has_webview(labels::portal)) {
    auto asked = shell.clear_website_data(labels::portal, [](platform::Result<> cleared) {
      if (!cleared) log::get("shell")->warn("the portal's browsing data was not cleared: {}", cleared.error());
    });
    if (!asked) log::get("shell")->warn("the portal's browsing data was not cleared: {}", asked.error());
  }
  if (close_coach) close_coach();
}

}  // namespace tessaril::shell
