#pragma once
// The signed-in token held in memory, and the sign-in generation that tells
// work started for one sign-in that the sign-in has changed since.
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tessaril::auth {

class TokenSlot {
 public:
  TokenSlot() = default;
  explicit TokenSlot(std::optional<std::string> token);  // a blank token counts as none
  TokenSlot(TokenSlot&& other) noexcept;
  TokenSlot& operator=(TokenSlot&& other) noexcept;

  // A copy of the token, taken under the read lock.
  std::optional<std::string> stored() const;
  // Replaces the token in memory (a blank one counts as none); true when it changed.
  bool replace(std::optional<std::string> token);

 private:
  std::optional<std::string> take();
  mutable std::shared_mutex mutex_;
  std::optional<std::string> token_;  // exactly as handed over; never blank
};

// The token, or none when signed out.
inline std::optional<std::string> stored_token(const TokenSlot& slot) { return slot.stored(); }

// A counter raised on every sign-in change; any thread may read it.
class SignInGeneration {
 public:
  std::uint64_t current() const;
  void raise();

 private:
  mutable std::shared_mutex mutex_;
  std::uint64_t value_ = 0;
};

inline void signal_sign_in_changed(SignInGeneration& generation) { generation.raise(); }

}  // namespace tessaril::auth
