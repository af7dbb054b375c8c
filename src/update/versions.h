#pragma once
// Version texts of the update check and of the releases it finds.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaril::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Trimmed of white space at both ends, exactly three parts split at ".",
// each one or more ASCII digits (leading zeros allowed: "01" reads as 1) that
// fit in 64 bits; none otherwise.
std::optional<Version> parse_version(std::string_view text);

// `a` is a newer version than `b`; false when either is not a version.
bool is_newer(std::string_view a, std::string_view b);

// Whether a release differs from the running version at all: in the major,
// minor or patch number, the pre-release part or the build part (a lower
// version differs too). A text that reads as no semantic version differs
// from every other text.
bool version_differs(std::string_view running, std::string_view release);

}  // namespace tessaril::update
