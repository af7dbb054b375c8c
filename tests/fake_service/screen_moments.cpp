#include "fake_service/screen_moments.h"

#include <cstdint>
#include <vector>

namespace tessaril::fake {

std::optional<std::string> describe_screen_moment(const Request& request) {
  if (request.method != "POST" || !request.path.ends_with("/screen-moments")) return std::nullopt;
  const std::string type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  if (!type.starts_with(prefix)) return std::nullopt;
  const std::string delimiter = "--" + type.substr(prefix.size());
  const std::string& body = request.body;
  std::string parts, mark = "-", note = "-", png_size = "-";
  std::size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    const std::size_t head = at + delimiter.size();
    if (body.compare(head, 2, "--") == 0) break;  // the closing line
    const std::size_t head_end = body.find("\r\n\r\n", head);
    const std::size_t next = body.find("\r\n" + delimiter, head_end == std::string::npos ? head : head_end);
    if (head_end == std::string::npos || next == std::string::npos) return "unreadable multipart body";
    const std::string headers = body.substr(head, head_end - head);
    const std::string value = body.substr(head_end + 4, next - head_end - 4);
    const auto name_at = headers.find("name=\"");
    const std::string name =
        name_at == std::string::npos ? "?" : headers.substr(name_at + 6, headers.find('"', name_at + 6) - name_at - 6);
    parts += (parts.empty() ? "" : ",") + name;
    if (name == "mark_type") mark = value;
    if (name == "note") note = value;
    if (name == "file" && value.size() >= 24 && value.compare(1, 3, "PNG") == 0) {
      const auto be32 = [&](std::size_t i) {
        return (std::uint32_t(std::uint8_t(value[i])) << 24) | (std::uint32_t(std::uint8_t(value[i + 1])) << 16) |
               (std::uint32_t(std::uint8_t(value[i + 2])) << 8) | std::uint32_t(std::uint8_t(value[i + 3]));
      };
      png_size = std::to_string(be32(16)) + "x" + std::to_string(be32(20));
    }
    at = next + 2;
  }
  return "parts " + parts + " png " + png_size + " mark " + mark + " note " + note;
}

}  // namespace tessaril::fake
