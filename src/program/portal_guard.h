#pragma once
// The recorder's portal guard as the program builds it: a script runs only
// while the page is on the portal's host, guarded as the window code guards.
#include "recorder/recorder.h"
#include "shell/portal_scripts.h"

#include <functional>
#include <string>
#include <string_view>

namespace tessaril::program {

class HostPortalGuard final : public recorder::PortalGuard {
 public:
  explicit HostPortalGuard(std::function<std::string()> portal_host) : portal_host_(std::move(portal_host)) {}
  std::string portal_guard_script(std::string_view script) override {
    return shell::portal_guard_script(portal_host_(), script);
  }

 private:
  std::function<std::string()> portal_host_;
};

}  // namespace tessaril::program
