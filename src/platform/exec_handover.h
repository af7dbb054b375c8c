#pragma once
// What a program hands to the program it starts in its own place (an exec,
// so the same process): descriptors that stay open through the exec, and the
// arguments that name them to the new program.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::platform {

struct ExecHandover {
  std::vector<int> descriptors;
  std::vector<std::string> arguments;
};

// Descriptors as an argument names them to the program handed them: "a,b,…".
inline std::string descriptor_list(const std::vector<int>& descriptors) {
  std::string out;
  for (int fd : descriptors) out += (out.empty() ? "" : ",") + std::to_string(fd);
  return out;
}

// The descriptors `descriptor_list` named; none when the text is no such
// list (standard input, output and error are never handed).
inline std::vector<int> descriptors_in(std::string_view list) {
  std::vector<int> out;
  for (;;) {
    const auto comma = list.find(',');
    const auto part = list.substr(0, comma);
    int fd = -1;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), fd);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || fd < 3) return {};
    out.push_back(fd);
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace tessaril::platform
