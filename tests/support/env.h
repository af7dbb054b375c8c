#pragma once
// An environment for code that reads variables through runtime::GetEnv: exactly
// the variables given, nothing of the test process's own.
#include "runtime/env.h"

#include <map>
#include <string>

namespace tessaril::test {

inline runtime::GetEnv env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace tessaril::test
