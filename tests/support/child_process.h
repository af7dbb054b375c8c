#pragma once
// Runs a check in a child process of its own (for libraries that keep
// process-wide connections, or code that must end its process) and gives
// what it reported: "" when the check passed.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace tessaril::test {

template <typename Fn>
std::string run_in_child(Fn check) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report = check();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) report += "the child ended by signal " + std::to_string(WTERMSIG(status));
  return report;
}

}  // namespace tessaril::test
