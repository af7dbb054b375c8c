#include "fake_service/screen_moments.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::fake {

namespace {

struct Part {
  std::string name, value;
};

// The parts of a moment's upload in order; none when the request is no upload of a moment, and
// an empty list with `unreadable` set when its body cannot be read.
std::optional<std::vector<Part>> parts_of(const Request& request, bool& unreadable) {
  unreadable = false;
  if (request.method != "POST" || !request.path.ends_with("/screen-moments")) return std::nullopt;
  const std::string type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  if (!type.starts_with(prefix)) return std::nullopt;
  const std::string delimiter = "--" + type.substr(prefix.size());
  const std::string& body = request.body;
  std::vector<Part> out;
  std::size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    const std::size_t head = at + delimiter.size();
    if (body.compare(head, 2, "--") == 0) break;  // the closing line
    const std::size_t head_end = body.find("\r\n\r\n", head);
    const std::size_t next = body.find("\r\n" + delimiter, head_end == std::string::npos ? head : head_end);
    if (head_end == std::string::npos || next == std::string::npos) {
      unreadable = true;
      return std::vector<Part>{};
    }
    const std::string headers = body.substr(head, head_end - head);
    const auto name_at = headers.find("name=\"");
    out.push_back({name_at == std::string::npos ? "?"
                                                : headers.substr(name_at + 6, headers.find('"', name_at + 6) - name_at - 6),
                   body.substr(head_end + 4, next - head_end - 4)});
    at = next + 2;
  }
  return out;
}

bool is_png(const std::string& value) { return value.size() >= 24 && value.compare(1, 3, "PNG") == 0; }

}  // namespace

std::optional<std::string> describe_screen_moment(const Request& request) {
  bool unreadable = false;
  const auto all = parts_of(request, unreadable);
  if (!all) return std::nullopt;
  if (unreadable) return "unreadable multipart body";
  std::string parts, mark = "-", note = "-", png_size = "-";
  for (const auto& [name, value] : *all) {
    parts += (parts.empty() ? "" : ",") + name;
    if (name == "mark_type") mark = value;
    if (name == "note") note = value;
    if (name == "file" && is_png(value)) {
      const auto be32 = [&](std::size_t i) {
        return (std::uint32_t(std::uint8_t(value[i])) << 24) | (std::uint32_t(std::uint8_t(value[i + 1])) << 16) |
               (std::uint32_t(std::uint8_t(value[i + 2])) << 8) | std::uint32_t(std::uint8_t(value[i + 3]));
      };
      png_size = std::to_string(be32(16)) + "x" + std::to_string(be32(20));
    }
  }
  return "parts " + parts + " png " + png_size + " mark " + mark + " note " + note;
}

std::optional<std::string> screen_moment_png(const Request& request) {
  bool unreadable = false;
  const auto all = parts_of(request, unreadable);
  if (!all) return std::nullopt;
  for (const auto& [name, value] : *all)
    if (name == "file" && is_png(value)) return value;
  return std::nullopt;
}

}  // namespace tessaril::fake
