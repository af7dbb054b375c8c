#include "program/run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

TEST(Run, OnlyAnExitRequestWithACodePasses) {
  EXPECT_FALSE(program::exit_request_passes(std::nullopt));
  EXPECT_TRUE(program::exit_request_passes(0));
  EXPECT_TRUE(program::exit_request_passes(3));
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
