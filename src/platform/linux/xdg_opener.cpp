#include "platform/linux/xdg_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace tessaril::platform::xdg {

tl::expected<void, std::string> XdgOpener::open(const std::string& address) {
  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (failed != 0) return tl::unexpected("xdg-open could not be started: " + std::string(std::strerror(failed)));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tessaril::platform::xdg
