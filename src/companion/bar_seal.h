#pragma once
// Whether the floating bar may show the seal mascot in its circle instead of
// the plain red dot (the page command bar_seal). The seal goes only to an
// account that the service gives it to, that is not in calm mode, is not an
// administrator and has not switched it off in its preferences; and only into
// a bar window that has first been kept out of screen captures, so that the
// seal is never seen in a shared screen.
//
// The service's word is remembered for 600 s per sign-in (keyed by a digest
// of the token, never the token itself) in the run's one memory
// (app/seal_memory.h, in the process-wide record), so a bar that comes back
// for the next call does not ask again; a failed asking is not remembered.
// The protection is asked of the window every time.
// Log lines: tessaril_desktop_lib::bar_seal.
#include "app/seal_memory.h"
#include "runtime/result.h"
#include "service/net/net_context.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril::app {
class AppState;
}
namespace tessaril::platform {
class Shell;
}

namespace tessaril::bar_seal {

inline constexpr std::chrono::seconds freshness = app::SealMemory::freshness;
inline constexpr std::string_view bar_label = "bar";

// The three questions, in the order they are built.
inline constexpr std::string_view access_path = "/v1/companion/access";
inline constexpr std::string_view auth_me_path = "/v1/auth/me";
inline constexpr std::string_view users_me_path = "/v1/users/me";
// Where the account's own switch lies in the answer of users_me_path.
inline constexpr std::string_view seal_off_pointer = "/preferences/seal_off";

// SipHash-1-3 with both keys zero over the token's bytes.
std::uint64_t token_digest(std::string_view token);

// The decision from the three answers' bodies: true exactly when all three
// are JSON, the access answer is an object whose "seal" is true, the account
// answer (when an object) has neither "calm_mode" nor "is_admin" true, and
// the preference at seal_off_pointer is not true.
bool decide(std::string_view access, std::string_view auth_me, std::string_view users_me);

struct SealNeeds {
  net::NetContext net;            // the service's requests, and the clock of the memory's age
  platform::Shell* shell = nullptr;  // keeps the bar out of screen captures (on its main thread)
  app::SealMemory& memory;        // the run's remembered answer
};

// The answer for the window labelled `window` (see the top of this file).
// Never fails: every way to no seal is false.
boost::asio::awaitable<bool> answer(std::string window, app::AppState& state, SealNeeds needs);

}  // namespace tessaril::bar_seal
