#pragma once
// The top-level windows of the desktop with their titles and owning programs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::platform {

struct TopWindow {
  std::uint64_t id = 0;
  std::string title;              // UTF-8 (bad bytes replaced); may be empty
  std::optional<std::int64_t> pid;
  std::string exe;                // the owning program's file name; empty when it cannot be found
  bool minimised = false;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // Every managed top-level window, minimised ones included, in the window
  // manager's order; empty when there is no display or no window manager.
  // Blocks briefly on the display: call it from the blocking pool, never from
  // the main thread or a runtime worker; any number of threads (calls are serialised).
  virtual std::vector<TopWindow> windows() = 0;
};

}  // namespace tessaril::platform
