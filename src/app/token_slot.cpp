#include "app/token_slot.h"

#include "runtime/log.h"
#include "runtime/text.h"

#include <mutex>
#include <utility>

namespace tessaril::app {
namespace {
std::optional<std::string> unless_blank(std::optional<std::string> token) {
  if (token && text::is_blank(*token)) return std::nullopt;
  return token;
}
}  // namespace

TokenSlot::TokenSlot(std::optional<std::string> token, std::shared_ptr<platform::CredentialEntry> entry)
    : token_(unless_blank(std::move(token))), entry_(std::move(entry)) {}

TokenSlot::TokenSlot(TokenSlot&& other) noexcept { *this = std::move(other); }

TokenSlot& TokenSlot::operator=(TokenSlot&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock locks(mutex_, other.mutex_, store_mutex_, other.store_mutex_);
  token_ = std::exchange(other.token_, std::nullopt);
  changes_ = other.changes_;
  entry_ = std::move(other.entry_);
  stored_change_ = other.stored_change_;
  return *this;
}

std::optional<std::string> TokenSlot::stored() const {
  std::shared_lock lock(mutex_);
  return token_;
}

bool TokenSlot::replace(std::optional<std::string> token) { return replace_counted(std::move(token)).has_value(); }

std::optional<std::uint64_t> TokenSlot::replace_counted(std::optional<std::string> token) {
  token = unless_blank(std::move(token));
  {
    std::shared_lock lock(mutex_);
    if (token_ == token) return std::nullopt;
  }
  std::unique_lock lock(mutex_);
  if (token_ == token) return std::nullopt;
  token_ = std::move(token);
  return ++changes_;
}

TokenSlot load_token() {
  return load_token([] { return platform::open_credential(credential_service, credential_user); });
}

TokenSlot load_token(const OpenCredential& open) {
  auto logger = log::get("auth");
  auto entry = open();
  if (!entry) {
    logger->warn("credential store unavailable, the sign-in will not outlive this run: {}", entry.error());
    return TokenSlot();
  }
  std::optional<std::string> token;
  if (auto secret = (*entry)->read(); !secret) {
    logger->warn("token not read from the credential store: {}", secret.error());
  } else {
    // A blank secret is no token; the credential is left as it is.
    token = std::move(*secret);
  }
  return TokenSlot(std::move(token), std::move(*entry));
}

bool set_token(TokenSlot& slot, std::optional<std::string> token) {
  auto change = slot.replace_counted(token);
  if (!change) return false;
  if (!slot.entry_) return true;
  // Outside the token lock: a slow store never holds up readers.
  std::lock_guard store(slot.store_mutex_);
  if (*change < slot.stored_change_) return true;  // a newer change is already stored
  slot.stored_change_ = *change;
  token = unless_blank(std::move(token));
  auto written = token ? slot.entry_->write(*token) : slot.entry_->remove();
  if (!written) log::get("auth")->warn("token not written to the credential store: {}", written.error());
  return true;
}

std::uint64_t SignInGeneration::current() const {
  std::shared_lock lock(mutex_);
  return value_;
}

void SignInGeneration::raise() {
  std::unique_lock lock(mutex_);
  ++value_;
}

}  // namespace tessaril::app
