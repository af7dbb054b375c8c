#pragma once
// The signed-in token: held in memory in the token slot of the application
// state and mirrored to one credential of the system's store ("Tessaril" /
// "portal-token"), so the sign-in outlives the run.
//
// A blank token (empty or only white space) counts as none everywhere: it is
// never held and never stored; storing one signs out.
#include "platform/credential_store.h"
#include "runtime/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tessaril::app {

inline constexpr const char* credential_service = "Tessaril";
inline constexpr const char* credential_user = "portal-token";

class TokenSlot {
 public:
  TokenSlot() = default;
  // `entry` is the credential the token is mirrored to; none keeps the token in memory only.
  explicit TokenSlot(std::optional<std::string> token, std::shared_ptr<platform::CredentialEntry> entry = nullptr);
  TokenSlot(TokenSlot&& other) noexcept;
  TokenSlot& operator=(TokenSlot&& other) noexcept;

  // A copy of the token, taken under the read lock.
  std::optional<std::string> stored() const;
  // Whether a token is held, under the read lock and without a copy of it.
  bool has_token() const;
  // Replaces the token in memory only (a blank one counts as none); true when it changed.
  bool replace(std::optional<std::string> token);
  bool has_entry() const { return entry_ != nullptr; }

 private:
  friend bool set_token(TokenSlot& slot, std::optional<std::string> token);
  friend bool clear_token_if(TokenSlot& slot, std::string_view checked);
  // The number of this change when the token changed; with `only_if`, the
  // token is replaced only while the slot holds exactly that one.
  std::optional<std::uint64_t> replace_counted(std::optional<std::string> token,
                                               std::optional<std::string_view> only_if = std::nullopt);
  // Mirrors change number `change` to the credential store, unless a newer one is stored.
  void store(std::uint64_t change, const std::optional<std::string>& token);

  mutable std::shared_mutex mutex_;
  std::optional<std::string> token_;  // exactly as handed over; never blank
  std::uint64_t changes_ = 0;         // guarded by mutex_

  std::shared_ptr<platform::CredentialEntry> entry_;  // fixed at start
  // Store writes happen after the token lock is let go; this keeps a slower
  // write of an older change from landing after a newer one.
  std::mutex store_mutex_;
  std::uint64_t stored_change_ = 0;  // guarded by store_mutex_
};

// Opens the system's credential entry.
using OpenCredential = std::function<runtime::Result<std::shared_ptr<platform::CredentialEntry>>()>;

// Run once at start: the token read from the credential store. A store that
// cannot be opened gives one warning, and the token then lives in memory only.
// `read_waits` hears when the read waits for the user to unlock the store.
TokenSlot load_token(platform::UserWait read_waits = {});
TokenSlot load_token(const OpenCredential& open);

// The token, or none when signed out (a lock and a copy; no store access).
inline std::optional<std::string> stored_token(const TokenSlot& slot) { return slot.stored(); }

// Sets the token (none or blank: signed out) and mirrors it to the store;
// true when the held token changed. A failed store write is a warning, and
// the token in memory keeps the new value.
bool set_token(TokenSlot& slot, std::optional<std::string> token);

// Signs out only when the slot still holds `checked`, the token a check found
// refused: a token handed over while the check waited is kept, in the slot and
// in the store. True when it signed out.
bool clear_token_if(TokenSlot& slot, std::string_view checked);

}  // namespace tessaril::app
