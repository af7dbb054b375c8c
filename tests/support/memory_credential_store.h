#pragma once
// A credential store in memory, for tests: the entry keeps its secret in a
// record that outlives the entry (a later "start" opens the same record), and
// each operation can be made to fail.
#include "platform/credential_store.h"
#include "runtime/result.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaril::test {

struct MemoryCredential {
  std::mutex mutex;
  std::optional<std::string> secret;   // none: no such credential
  std::optional<std::string> fail_read;    // the error the next reads give
  std::optional<std::string> fail_write;   // the error the next writes and removes give
  int writes = 0;                          // successful writes and removes
};

class MemoryCredentialEntry final : public platform::CredentialEntry {
 public:
  explicit MemoryCredentialEntry(std::shared_ptr<MemoryCredential> record) : record_(std::move(record)) {}
  runtime::Result<std::optional<std::string>> read() override;
  runtime::Result<> write(std::string_view secret) override;
  runtime::Result<> remove() override;

 private:
  std::shared_ptr<MemoryCredential> record_;
};

}  // namespace tessaril::test
