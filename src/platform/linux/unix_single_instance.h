#pragma once
// One instance a user through a lock file and a Unix socket in the runtime
// folder (created with mode 0700 when missing). The first instance holds
// instance.lock for its life and listens on instance.sock; a later launch
// finds the lock held, connects and sends its working folder and arguments.
// The kernel lets the locks of a crashed instance go, and the next first
// instance replaces the socket it left. claim.lock keeps claims, and a
// first instance's set-up and ending, from interleaving, so a held
// instance.lock always comes with a listening socket.
//
// A first instance that starts another program in its own place (an update)
// keeps both through the exec (`SingleInstance::hold`): the new program is
// named their descriptors (`kept_claim_argument`) and adopts them, and the
// launches that connected in between are heard by it.
#include "platform/single_instance.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace tessaril::platform::xdg {

// Followed by "<instance.lock's descriptor>,<instance.sock's descriptor>".
inline constexpr const char* kept_claim_argument = "--kept-claim";

// A claim kept through an exec: instance.lock, locked, and instance.sock, listening.
struct KeptClaim {
  int lock = -1, socket = -1;
};

struct UnixSingleInstanceOptions {
  std::filesystem::path runtime_folder;
  // How long a later launch waits for the first to confirm the hand-over,
  // and how long the first waits for a launch to finish sending.
  std::chrono::milliseconds answer_limit{5000};
  // The claim this process was handed: `claim` adopts it, or (when it is
  // not this runtime folder's claim after all) lets it go and claims anew.
  std::optional<KeptClaim> kept = std::nullopt;
  // A first instance hears later launches only once `hear` is called.
  bool held = false;
};

std::unique_ptr<SingleInstance> make_unix_single_instance(UnixSingleInstanceOptions options);

// The claim named by `kept_claim_argument` in these arguments; its
// descriptors are kept from the programs this one starts. None when there is none.
std::optional<KeptClaim> kept_claim(int argc, const char* const* argv);

// This process's launch: its arguments as given and its working folder.
Launch this_launch(int argc, char** argv);

}  // namespace tessaril::platform::xdg
