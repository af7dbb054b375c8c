#pragma once
// Reading (and a little writing of) the program's records as JSON: a record is an object whose keys are
// matched exactly (unknown keys are skipped with their values) or, where a
// record allows it, an array of its values in field order. A key given twice
// and trailing text are refused earlier, by json::parse_strict.
#include "runtime/json.h"
#include "runtime/result.h"

#include <tl/expected.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::app::record_json {

using json::Json;

struct ArrayForm {
  std::size_t min = 0;  // fewer values are refused
  std::size_t max = 0;  // more values are refused; 0: no array form
};

// Calls `read(index, value)` for each member found; gives which members were present.
template <std::size_t N, typename Read>
runtime::Result<std::array<bool, N>> read_members(const Json& value,
                                                  const std::array<std::string_view, N>& names,
                                                  ArrayForm array_form, Read&& read) {
  std::array<bool, N> present{};
  auto take = [&](std::size_t i, const Json& member) -> runtime::Result<> {
    auto ok = read(i, member);
    if (!ok) return tl::unexpected(std::string(names[i]) + ": " + ok.error());
    present[i] = true;
    return {};
  };
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (names[i] != key) continue;
        if (auto ok = take(i, member); !ok) return tl::unexpected(ok.error());
        break;
      }
    }
    return present;
  }
  if (value.is_array() && array_form.max > 0) {
    if (value.size() < array_form.min || value.size() > array_form.max)
      return tl::unexpected(std::string("an array of ") + std::to_string(value.size()) + " values does not fit");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto ok = take(i, value[i]); !ok) return tl::unexpected(ok.error());
    return present;
  }
  return tl::unexpected(std::string("an object is wanted, not ") + value.type_name());
}

// The first of `names` whose member is missing, if any.
template <std::size_t N>
std::optional<std::string_view> first_missing(const std::array<bool, N>& present,
                                              const std::array<std::string_view, N>& names,
                                              std::initializer_list<std::size_t> required) {
  for (auto i : required)
    if (!present[i]) return names[i];
  return std::nullopt;
}

// Assigning readers: each refuses a value of another kind (null included, unless optional).
runtime::Result<> read_into(bool& out, const Json& value);
runtime::Result<> read_into(std::string& out, const Json& value);
runtime::Result<> read_into(std::uint64_t& out, const Json& value);
runtime::Result<> read_into(std::int64_t& out, const Json& value);
runtime::Result<> read_into(double& out, const Json& value);
runtime::Result<> read_into(std::vector<std::string>& out, const Json& value);
runtime::Result<> read_into(std::optional<std::string>& out, const Json& value);  // a text or null

// Writing: an absent optional value is written as null.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace tessaril::app::record_json
