#include "recorder/state/audio_devices.h"

#include <fmt/format.h>

namespace tessaril::recorder {
namespace {

void append_debug_text(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(\"";
  for (unsigned char c : *value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += "\")";
}

}  // namespace

std::string route_debug_text(const Route& route) {
  std::string out = "Route { output: ";
  append_debug_text(out, route.output);
  out += ", input: ";
  append_debug_text(out, route.input);
  out += " }";
  return out;
}

}  // namespace tessaril::recorder
