#pragma once
// Desktop notifications, as the records' code asks for them; the shell shows them.
#include <string>

namespace tessaril::app {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification without waiting for it; failures are the shell's to log.
  virtual void show_notification(std::string title, std::string body) = 0;
};

}  // namespace tessaril::app
