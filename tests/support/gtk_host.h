#pragma once
// The real GTK shell for tests under a display: one shell for the whole test
// program (GTK and the web context's schemes are set up once a process), run
// by turning its main loop until what a test waits for has happened.
#include "platform/linux/gtk_shell.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessaril::test {

class GtkHost {
 public:
  // The shell of this test program, started on first use; null without a display.
  static GtkHost* get();

  platform::gtk::GtkShell& shell() { return *shell_; }

  // Local pages of the test: served under tessaril-app://app/ by path ("/page.html").
  void serve(const std::string& path, std::string html);

  // Turns the main loop until `done` holds or `limit` has passed; true when it held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Turns it for `span` at least (for showing that something does not happen).
  void run_for(std::chrono::milliseconds span);

  // A fresh window holding one web view; both closed by `close`.
  void open(const std::string& window, const std::string& webview, const std::string& url);
  void close(const std::string& window);

 private:
  GtkHost() = default;
  std::unique_ptr<platform::gtk::GtkShell> shell_;
  std::mutex pages_mutex_;
  std::map<std::string, std::string> pages_;
};

}  // namespace tessaril::test
