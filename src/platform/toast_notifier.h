#pragma once
// Desktop notifications: a title and one line of text, shown silently; a
// click on the notification runs the caller's handler.
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <functional>
#include <string>

namespace tessaril::platform {

using runtime::Result;

struct Toast {
  std::string title;
  std::string body;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `toast`. `on_click` runs on the main thread each time the user
  // clicks the notification (not its close button). Waits for the
  // notification server over the session bus, so it belongs on the blocking
  // pool (any thread but the main thread and the runtime workers). The error
  // is the system's text.
  [[nodiscard]] virtual Result<> show(const Toast& toast, std::function<void()> on_click) = 0;
};

}  // namespace tessaril::platform
