#pragma once
// RFC 3339 texts in UTC to the whole second, ending in Z ("2026-12-15T23:40:00Z").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::timefmt {

std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string rfc3339_utc_ms(std::int64_t unix_ms);
// Accepts any RFC 3339 date-time (fractions, offsets); none when it is not one.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);
std::int64_t unix_ms(std::chrono::system_clock::time_point t);

}  // namespace tessaril::timefmt
