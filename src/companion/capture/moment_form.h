#pragma once
// The upload form of a screen moment: a multipart/form-data body of a few
// text fields and the PNG, with a boundary that occurs in none of its parts.
// Both the user's moments and the slides watcher's build their body here,
// and the watcher reads the service's answer here.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::capture {

struct FormField {
  std::string name;
  std::string value;
};

// "TessarilMoment" + v as 16 lower-case hex digits + the attempt number c in
// lower-case hex, where v = rotl(seed, 17) ^ (c * 0x9E3779B97F4A7C15) and c is
// the first attempt (from 0) whose boundary occurs in none of `parts`.
std::string pick_boundary(const std::vector<std::string_view>& parts, std::uint64_t seed);

// The seed both callers use: captured_at_ms XOR the nanoseconds within the second of `now`.
std::uint64_t boundary_seed(std::int64_t captured_at_ms, std::chrono::system_clock::time_point now);

// The whole body, CR LF line ends: each field, then the file part "file" /
// "screen.png" / image/png with the PNG, then "--{boundary}--".
std::string multipart_body(std::string_view boundary, const std::vector<FormField>& fields, std::string_view png);

// Decimal text of a signed 64-bit value.
std::string format_i64(std::int64_t value);

// A moment the user chose: captured_at_ms, then mark_type and note when given.
struct ScreenMomentForm {
  std::int64_t captured_at_ms = 0;
  std::optional<std::string> mark_type;  // decision, task, question or important
  std::optional<std::string> note;       // cleaned, at most 280 characters
  std::vector<FormField> fields() const;
};

// A moment the slides watcher took: captured_at_ms, then kind.
struct AutoMomentForm {
  enum class Kind { slide, heard };
  std::int64_t captured_at_ms = 0;
  Kind kind = Kind::slide;
  std::vector<FormField> fields() const;
};

// The service's answer to an automatic moment. Other keys are ignored; an
// array [kept, reason] is read too; anything else (not JSON, a key of the
// wrong type) reads as not kept, with no reason: never a failure.
struct Offered {
  bool kept = false;
  std::optional<std::string> reason;
  bool operator==(const Offered&) const = default;
};
Offered read_offered(std::string_view body);

}  // namespace tessaril::capture
