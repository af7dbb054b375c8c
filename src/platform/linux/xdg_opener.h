#pragma once
// The system opener on a freedesktop desktop: xdg-open, found on PATH.
#include "platform/opener.h"
#include "runtime/result.h"

namespace tessaril::platform::xdg {

class XdgOpener final : public Opener {
 public:
  // Starts xdg-open with the address as its one argument and returns; no
  // thread waits for it. Fails only when it cannot be started. Any thread.
  runtime::Result<> open(const std::string& address) override;
};

}  // namespace tessaril::platform::xdg
