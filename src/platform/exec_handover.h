#pragma once
// What a program hands to the program it starts in its own place (an exec,
// so the same process): descriptors that stay open through the exec, and the
// arguments that name them to the new program.
#include <string>
#include <vector>

namespace tessaril::platform {

struct ExecHandover {
  std::vector<int> descriptors;
  std::vector<std::string> arguments;
};

}  // namespace tessaril::platform
