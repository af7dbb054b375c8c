#pragma once
// The system's store of secrets. One entry is one credential, named by a
// service and a user name, whose secret is a text. On Linux the store is the
// Secret Service (libsecret); a machine without one cannot open entries.
#include "runtime/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::platform {

using runtime::Result;

// Every operation waits for the store over the session bus: call it from the
// blocking pool or a thread of its own; any number of threads may share an entry.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The secret; none when the credential does not exist.
  [[nodiscard]] virtual Result<std::optional<std::string>> read() = 0;
  // Stores the secret, creating the credential when it does not exist.
  [[nodiscard]] virtual Result<> write(std::string_view secret) = 0;
  // Deletes the credential; one that does not exist counts as deleted.
  [[nodiscard]] virtual Result<> remove() = 0;
};

// Told, on the reading thread, when a read of the entry begins and ends
// waiting for the user: the store is locked and asks to be unlocked. What
// the store does by itself is no such wait.
struct UserWait {
  std::function<void()> begins, ends;
};

// Opens the entry for `service` and `user` in the system's store. Fails, with
// the store's own description, when the store cannot be reached. Waits for the
// store, as the entry's operations do.
runtime::Result<std::shared_ptr<CredentialEntry>> open_credential(std::string_view service, std::string_view user,
                                                                  UserWait read_waits = {});

}  // namespace tessaril::platform
