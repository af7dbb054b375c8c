// When TESSARIL_TEST_LOG_DIR is set, the test program writes its log the way
// the program does (a tessaril.log in that folder and standard output), with
// the service modules' debug lines too, so that a check run afterwards can
// search everything that was written.
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class LogFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dir = std::getenv("TESSARIL_TEST_LOG_DIR");
    if (!dir || !*dir) return;
    tessaril::log::init(dir);
    for (const char* module : {"", "api", "auth", "logship", "net"}) tessaril::log::get(module)->set_level(spdlog::level::debug);
  }
};

const auto* const log_folder = ::testing::AddGlobalTestEnvironment(new LogFolder);

}  // namespace
