#include "service/auth/token_slot.h"

#include "runtime/text.h"

#include <mutex>
#include <utility>

namespace tessaril::auth {
namespace {
std::optional<std::string> unless_blank(std::optional<std::string> token) {
  if (token && text::is_blank(*token)) return std::nullopt;
  return token;
}
}  // namespace

TokenSlot::TokenSlot(std::optional<std::string> token) : token_(unless_blank(std::move(token))) {}

TokenSlot::TokenSlot(TokenSlot&& other) noexcept : token_(other.take()) {}

TokenSlot& TokenSlot::operator=(TokenSlot&& other) noexcept {
  if (this == &other) return *this;
  auto token = other.take();
  std::unique_lock lock(mutex_);
  token_ = std::move(token);
  return *this;
}

std::optional<std::string> TokenSlot::take() {
  std::unique_lock lock(mutex_);
  return std::exchange(token_, std::nullopt);
}

std::optional<std::string> TokenSlot::stored() const {
  std::shared_lock lock(mutex_);
  return token_;
}

bool TokenSlot::replace(std::optional<std::string> token) {
  token = unless_blank(std::move(token));
  {
    std::shared_lock lock(mutex_);
    if (token_ == token) return false;
  }
  std::unique_lock lock(mutex_);
  if (token_ == token) return false;
  token_ = std::move(token);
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

}  // namespace tessaril::auth
