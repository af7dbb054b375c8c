// A stand-in for the programs of an update's trial, for the installer's
// tests: the watcher of a trial (the installer's own, `--update-watch`), or
// a new version that has come up and says so, then ends, after waiting for
// the user (a keyring's prompt) for <ms> when asked to:
//   tessaril_trial_program <its program's path> <its version> [--waits-for-the-user <ms>] --update-trial <fd>
// With TESSARIL_TRIAL_RUNTIME set, it is first an instance of that runtime
// folder, adopting the single-instance claim it was handed: it appends each
// later launch it hears to TESSARIL_TRIAL_HEARD, runs TESSARIL_TRIAL_MS ms
// (a trial's start says it has come up half way) and ends. It exits 4 when
// it is not the first instance.
#include "platform/installer.h"
#include "platform/linux/unix_single_instance.h"
#include "platform/linux/update_trial.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace install = tessaril::platform::linux_install;
namespace xdg = tessaril::platform::xdg;

int confirm(const char* program, const char* version, int said) {
  if (auto confirmed = install::confirm_trial(program, version, said); !confirmed) {
    std::fprintf(stderr, "%s\n", confirmed.error().c_str());
    return 1;
  }
  return 0;
}

int run_as_instance(int argc, char** argv, const char* runtime) {
  const auto said = install::trial_descriptor(argc, argv);
  xdg::UnixSingleInstanceOptions options{runtime};
  options.kept = xdg::kept_claim(argc, argv);
  auto instance = xdg::make_unix_single_instance(std::move(options));
  std::mutex heard;
  const char* into = std::getenv("TESSARIL_TRIAL_HEARD");
  auto claimed = instance->claim(xdg::this_launch(argc, argv), [&](tessaril::platform::Launch launch) {
    std::lock_guard lock(heard);
    std::ofstream(into ? into : "/dev/null", std::ios::app) << launch.arguments.back() << "\n";
  });
  if (!claimed || *claimed != tessaril::platform::ClaimOutcome::first) return 4;
  const char* ms = std::getenv("TESSARIL_TRIAL_MS");
  const auto half = std::chrono::milliseconds(ms ? std::atoi(ms) / 2 : 500);
  std::this_thread::sleep_for(half);
  int code = 0;
  if (said && argc >= 3) code = confirm(argv[1], argv[2], *said);
  {
    std::lock_guard lock(heard);
    std::ofstream(into ? into : "/dev/null", std::ios::app) << "half\n";
  }
  std::this_thread::sleep_for(half);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], tessaril::platform::update_watch_argument) == 0) return install::watch_trial(argc, argv);
  if (const char* runtime = std::getenv("TESSARIL_TRIAL_RUNTIME")) return run_as_instance(argc, argv, runtime);
  const auto said = install::trial_descriptor(argc, argv);
  if (argc < 3 || !said) return 2;
  if (argc > 4 && std::strcmp(argv[3], "--waits-for-the-user") == 0) {
    install::tell_trial_waiting(*said, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
    install::tell_trial_waiting(*said, false);
  }
  return confirm(argv[1], argv[2], *said);
}
