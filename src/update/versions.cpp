#include "update/versions.h"

#include "runtime/text.h"


namespace tessaril::update {
namespace {

// One dot-separated number of one to many digits that fits in 64 bits.
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}


// major.minor.patch with an optional "-pre-release" and "+build": the three
// numbers and the two texts, for telling two releases apart.
struct Semantic {
  Version core;
  std::string_view pre, build;
  bool operator==(const Semantic&) const = default;
};

std::optional<Semantic> parse_semantic(std::string_view text) {
  Semantic s;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    s.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    s.pre = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  auto core = parse_version(text);
  if (!core || text != text::trim_whitespace(text)) return std::nullopt;
  s.core = *core;
  return s;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = text::trim_whitespace(text);
  std::uint64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;  // exactly two dots
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool is_newer(std::string_view a, std::string_view b) {
  const auto va = parse_version(a), vb = parse_version(b);
  return va && vb && *va > *vb;
}

bool version_differs(std::string_view running, std::string_view release) {
  const auto a = parse_semantic(running), b = parse_semantic(release);
  if (!a || !b) return running != release;
  return !(*a == *b);
}

}  // namespace tessaril::update
