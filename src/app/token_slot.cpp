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

bool TokenSlot::has_token() const {
  std::shared_lock lock(mutex_);
  return token_.has_value();
}

bool TokenSlot::replace(std::optional<std::string> token) { return replace_counted(std::move(token)).has_value(); }

std::optional<std::uint64_t> TokenSlot::replace_counted(std::optional<std::string> token,
                                                        std::optional<std::string_view> only_if) {
  token = unless_blank(std::move(token));
  auto unchanged = [&] {
    if (only_if && (!token_ || *token_ != *only_if)) return true;
    return token_ == token;
  };
  {
    std::shared_lock lock(mutex_);
    if (unchanged()) return std::nullopt;
  }
  std::unique_lock lock(mutex_);
  if (unchanged()) return std::nullopt;
  token_ = std::move(token);
  return ++changes_;
}

TokenSlot load_token(platform::UserWait read_waits) {
  return load_token([&read_waits] { return platform::open_credential(credential_service, credential_user, read_waits); });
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

void TokenSlot::store(std::uint64_t change, const std::optional<std::string>& token) {
  if (!entry_) return;
  // Outside the token lock: a slow store never holds up readers.
  std::lock_guard lock(store_mutex_);
  if (change < stored_change_) return;  // a newer change is already stored
  stored_change_ = change;
  auto written = token ? entry_->write(*token) : entry_->remove();
  if (!written) log::get("auth")->warn("token not written to the credential store: {}", written.error());
}

bool set_token(TokenSlot& slot, std::optional<std::string> token) {
  token = unless_blank(std::move(token));
  auto change = slot.replace_counted(token);
  if (!change) return false;
  slot.store(*change, token);
  return true;
}

bool clear_token_if(TokenSlot& slot, std::string_view checked) {
  auto change = slot.replace_counted(std::nullopt, checked);
  if (!change) return false;
  slot.store(*change, std::nullopt);
  return true;
}

}  // namespace tessaril::app
