#include "build_config.h"
#include "program/crash.h"
#include "program/run.h"
#include "runtime/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

using namespace tessaril;

TEST(Run, TheMinimizedSwitchIsExactAndAnywhere) {
  struct Case { std::vector<const char*> args; bool minimized; } cases[] = {
      {{"/usr/bin/tessaril-desktop"}, false},
      {{"/usr/bin/tessaril-desktop", "--minimized"}, true},
      {{"/usr/bin/tessaril-desktop", "x", "--minimized", "y"}, true},
      {{"/usr/bin/tessaril-desktop", "--MINIMIZED"}, false},
      {{"/usr/bin/tessaril-desktop", "-minimized"}, false},
      {{"/usr/bin/tessaril-desktop", "--minimized=1"}, false},
      {{"--minimized"}, true},  // the program path counts too
  };
  for (const auto& c : cases) EXPECT_EQ(program::has_minimized_flag(static_cast<int>(c.args.size()), c.args.data()), c.minimized);
}

// The updater's check start of a new version: it answers the version and
// ends before a window, a file of its own, the single-instance claim or the
// network (no display here, so a window would end it otherwise).
TEST(Run, TheCheckStartAnswersTheVersionAndTouchesNothing) {
  test::TempDir home("run-check");
  std::filesystem::create_directories(home / "run");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(v);
    char name[] = "tessaril-desktop";
    char check[] = "--update-check";
    char* argv[] = {name, check, nullptr};
    ::_exit(program::run(2, argv));
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, std::string(build::version) + "\n");
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) made.push_back(e.path().string());
  EXPECT_EQ(made, std::vector<std::string>{(home / "run").string()}) << "nothing was written";
}

TEST(Run, AContextBuilderThatThrowsEndsTheProcessWith101AndOneLine) {
  test::TempDir home("run-panic");
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::setenv("HOME", home.path().c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(v);
    char name[] = "tessaril-desktop";
    char* argv[] = {name, nullptr};
    program::RunOptions options;
    options.build_context = []() -> config::AppContext { throw std::runtime_error("a broken context"); };
    int code = program::run(1, argv, options);
    ::_exit(code == 101 ? 50 : 51);  // run must not come back
  }
  ::close(err[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(text, "the generated application context panicked during creation: a broken context\n");
}

TEST(Run, AfterTheLogRotatesTheCrashLineGoesToTheCurrentLogFile) {
  test::TempDir logs("run-crash");
  pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    program::install_panic_hooks();
    if (!log::init(logs.path())) ::_exit(40);
    program::set_crash_log(log::file_path());
    // Past the size limit: the file is renamed and a new tessaril.log begun.
    const std::string filler(1000, 'x');
    for (std::size_t written = 0; written < log::max_file_bytes + 10'000; written += filler.size())
      log::get()->info("{}", filler);
    log::get()->info("the line after the rotation");
    ::raise(SIGSEGV);
    ::_exit(41);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(std::filesystem::exists(logs.path() / "tessaril.1.log")) << "the log did not rotate";
  const auto current = read(logs.path() / "tessaril.log");
  EXPECT_NE(current.find("the line after the rotation"), std::string::npos);
  EXPECT_NE(current.find("panic: the program crashed (segmentation fault)\n"), std::string::npos);
  EXPECT_EQ(read(logs.path() / "tessaril.1.log").find("panic:"), std::string::npos);
}
