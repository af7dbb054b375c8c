#pragma once
// The process environment as the code reads it: through a function, so tests
// hand in exactly the variables they mean.
#include <functional>
#include <optional>
#include <string>

namespace tessaril::runtime {

// A variable's value; none when it is unset or empty.
using GetEnv = std::function<std::optional<std::string>(const char* name)>;
GetEnv process_env();

}  // namespace tessaril::runtime
