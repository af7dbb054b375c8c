#pragma once
// The system opener on a freedesktop desktop: xdg-open, found on PATH.
#include "platform/opener.h"

namespace tessaril::platform::xdg {

class XdgOpener final : public Opener {
 public:
  // Starts xdg-open with the address as its one argument; a thread of its own
  // collects it when it ends. Fails only when it cannot be started.
  tl::expected<void, std::string> open(const std::string& address) override;
};

}  // namespace tessaril::platform::xdg
