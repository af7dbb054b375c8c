#include "companion/capture/moment_form.h"

#include "runtime/json.h"

#include <bit>
#include <cstdio>

namespace tessaril::capture {

namespace {

constexpr std::uint64_t golden_ratio = 0x9E3779B97F4A7C15ULL;

std::string boundary_for(std::uint64_t seed, std::uint64_t attempt) {
  const std::uint64_t v = std::rotl(seed, 17) ^ (attempt * golden_ratio);
  char text[64];
  std::snprintf(text, sizeof text, "TessarilMoment%016llx%llx", static_cast<unsigned long long>(v),
                static_cast<unsigned long long>(attempt));
  return text;
}

}  // namespace

std::string pick_boundary(const std::vector<std::string_view>& parts, std::uint64_t seed) {
  for (std::uint64_t attempt = 0;; ++attempt) {
    std::string boundary = boundary_for(seed, attempt);
    bool clash = false;
    for (auto part : parts)
      if (part.find(boundary) != std::string_view::npos) {
        clash = true;
        break;
      }
    if (!clash) return boundary;
  }
}

std::uint64_t boundary_seed(std::int64_t captured_at_ms, std::chrono::system_clock::time_point now) {
  auto since_epoch = now.time_since_epoch();
  auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole).count();
  return static_cast<std::uint64_t>(captured_at_ms) ^ static_cast<std::uint64_t>(nanos);
}

std::string multipart_body(std::string_view boundary, const std::vector<FormField>& fields, std::string_view png) {
  std::string body;
  body.reserve(png.size() + 512);
  for (const auto& field : fields) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(field.name).append("\"\r\n");
    body.append("\r\n");
    body.append(field.value).append("\r\n");
  }
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"screen.png\"\r\n");
  body.append("Content-Type: image/png\r\n");
  body.append("\r\n");
  body.append(png).append("\r\n");
  body.append("--").append(boundary).append("--\r\n");
  return body;
}

std::string format_i64(std::int64_t value) { return std::to_string(value); }

std::vector<FormField> ScreenMomentForm::fields() const {
  std::vector<FormField> out{{"captured_at_ms", format_i64(captured_at_ms)}};
  if (mark_type) out.push_back({"mark_type", *mark_type});
  if (note) out.push_back({"note", *note});
  return out;
}

std::vector<FormField> AutoMomentForm::fields() const {
  return {{"captured_at_ms", format_i64(captured_at_ms)}, {"kind", kind == Kind::heard ? "heard" : "slide"}};
}

Offered read_offered(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return {};
  const json::Json& v = *parsed;
  const json::Json* kept = nullptr;
  const json::Json* reason = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("kept"); it != v.end()) kept = &*it;
    if (auto it = v.find("reason"); it != v.end()) reason = &*it;
  } else if (v.is_array() && v.size() == 2) {
    kept = &v[0];
    reason = &v[1];
  } else {
    return {};
  }
  Offered out;
  if (kept) {
    if (!kept->is_boolean()) return {};
    out.kept = kept->get<bool>();
  }
  if (reason && !reason->is_null()) {
    if (!reason->is_string()) return {};
    out.reason = reason->get<std::string>();
  }
  return out;
}

}  // namespace tessaril::capture
