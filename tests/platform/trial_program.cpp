// A stand-in for the programs of an update's trial, for the installer's
// tests: the watcher of a trial (the installer's own, `--update-watch`), or
// a new version that has come up and says so, then ends, after waiting for
// the user (a keyring's prompt) for <ms> when asked to:
//   tessaril_trial_program <its program's path> <its version> [--waits-for-the-user <ms>] --update-trial <fd>
#include "platform/installer.h"
#include "platform/linux/update_trial.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  namespace install = tessaril::platform::linux_install;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], tessaril::platform::update_watch_argument) == 0) return install::watch_trial(argc, argv);
  const auto said = install::trial_descriptor(argc, argv);
  if (argc < 3 || !said) return 2;
  if (argc > 4 && std::strcmp(argv[3], "--waits-for-the-user") == 0) {
    install::tell_trial_waiting(*said, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
    install::tell_trial_waiting(*said, false);
  }
  if (auto confirmed = install::confirm_trial(argv[1], argv[2], *said); !confirmed) {
    std::fprintf(stderr, "%s\n", confirmed.error().c_str());
    return 1;
  }
  return 0;
}
