#pragma once
// The system opener: hands an address to the user's default program for it
// (the browser for web addresses, the mail program for mailto:).
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <string>

namespace tessaril::platform {

using runtime::Result;

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the default program with `address`; does not wait for it. Any
  // thread; it returns once the program is started.
  [[nodiscard]] virtual Result<> open(const std::string& address) = 0;
};

}  // namespace tessaril::platform
