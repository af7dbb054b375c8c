#include "runtime/env.h"

#include <cstdlib>

namespace tessaril::runtime {

GetEnv process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
}

}  // namespace tessaril::runtime
