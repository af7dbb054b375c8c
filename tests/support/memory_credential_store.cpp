#include "support/memory_credential_store.h"

namespace tessaril::test {

runtime::Result<std::optional<std::string>> MemoryCredentialEntry::read() {
  std::lock_guard lock(record_->mutex);
  if (record_->fail_read) return tl::unexpected(*record_->fail_read);
  return record_->secret;
}

runtime::Result<> MemoryCredentialEntry::write(std::string_view secret) {
  std::lock_guard lock(record_->mutex);
  if (record_->fail_write) return tl::unexpected(*record_->fail_write);
  record_->secret = std::string(secret);
  ++record_->writes;
  return {};
}

runtime::Result<> MemoryCredentialEntry::remove() {
  std::lock_guard lock(record_->mutex);
  if (record_->fail_write) return tl::unexpected(*record_->fail_write);
  record_->secret.reset();
  ++record_->writes;
  return {};
}

}  // namespace tessaril::test
