#pragma once
// An environment for code that reads variables through app::GetEnv: exactly
// the variables given, nothing of the test process's own.
#include "app/folders.h"

#include <map>
#include <string>

namespace tessaril::test {

inline app::GetEnv env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace tessaril::test
