#pragma once
// Checks that need a process of their own.
#include <cstdio>
#include <cstdlib>
#include <string>

// Runs `check` (giving "" when it passed) in a fresh run of the test program
// itself, for libraries whose process-wide state a fork would share (GLib's
// bus connections, GTK): the parent may have started them already.
#define TESSARIL_EXPECT_PASSES_IN_OWN_PROCESS(check)                                 \
  do {                                                                               \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                  \
    EXPECT_EXIT(                                                                     \
        {                                                                            \
          const std::string report_ = (check)();                                     \
          if (!report_.empty()) std::fprintf(stderr, "failed: %s\n", report_.c_str()); \
          std::fflush(stderr);                                                       \
          std::_Exit(report_.empty() ? 0 : 1);                                       \
        },                                                                           \
        ::testing::ExitedWithCode(0), "");                                           \
  } while (0)
