#include "support/memory_credential_store.h"

namespace tessaril::test {

tl::expected<std::optional<std::string>, std::string> MemoryCredentialEntry::read() {
  std::lock_guard lock(record_->mutex);
  if (record_->fail_read) return tl::unexpected(*record_->fail_read);
  return record_->secret;
}

tl::expected<void, std::string> MemoryCredentialEntry::write(std::string_view secret) {
  std::lock_guard lock(record_->mutex);
  if (record_->fail_write) return tl::unexpected(*record_->fail_write);
  record_->secret = std::string(secret);
  ++record_->writes;
  return {};
}

tl::expected<void, std::string> MemoryCredentialEntry::remove() {
  std::lock_guard lock(record_->mutex);
  if (record_->fail_write) return tl::unexpected(*record_->fail_write);
  record_->secret.reset();
  ++record_->writes;
  return {};
}

}  // namespace tessaril::test
