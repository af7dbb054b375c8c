#pragma once
// One instance a user through a lock file and a Unix socket in the runtime
// folder (created with mode 0700 when missing). The first instance holds
// instance.lock for its life and listens on instance.sock; a later launch
// finds the lock held, connects and sends its working folder and arguments.
// The kernel lets the locks of a crashed instance go, and the next first
// instance replaces the socket it left. claim.lock keeps claims, and a
// first instance's set-up and ending, from interleaving, so a held
// instance.lock always comes with a listening socket.
#include "platform/single_instance.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace tessaril::platform::xdg {

struct UnixSingleInstanceOptions {
  std::filesystem::path runtime_folder;
  // How long a later launch waits for the first to confirm the hand-over,
  // and how long the first waits for a launch to finish sending.
  std::chrono::milliseconds answer_limit{5000};
};

std::unique_ptr<SingleInstance> make_unix_single_instance(UnixSingleInstanceOptions options);

// This process's launch: its arguments as given and its working folder.
Launch this_launch(int argc, char** argv);

}  // namespace tessaril::platform::xdg
