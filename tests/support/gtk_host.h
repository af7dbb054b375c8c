#pragma once
// The real GTK shell for tests under a display: one shell for the whole test
// program (GTK and the web context's local scheme are set up once a process),
// run by turning its main loop until what a test waits for has happened.
#include "platform/linux/gtk_shell.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessaril::runtime {
class Runtime;
}

namespace tessaril::test {

class GtkHost {
 public:
  // The shell of this test program, started on first use; null without a display.
  static GtkHost* get();

  platform::gtk::GtkShell& shell() { return *shell_; }

  // Who answers the local scheme (tessaril-app) from now on; none: 404.
  void serve(platform::SchemeHandler handler);

  // Turns the main loop until `done` holds or `limit` has passed; true when it held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Destroys the window and stops the runtime's workers while the loop turns:
  // a worker may still be in a call that waits for the main thread (a
  // navigation lays the window out again), and joining it would wait for ever.
  void close_and_stop(const std::string& window, runtime::Runtime& runtime);

 private:
  GtkHost() = default;
  std::unique_ptr<platform::gtk::GtkShell> shell_;
  std::mutex mutex_;
  platform::SchemeHandler handler_;
};

}  // namespace tessaril::test
