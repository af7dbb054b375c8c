#pragma once
// JSON: strict reading and the program's one way of writing.
// Reading rejects a key given twice and trailing text (a null, a float where a
// count is wanted and wrong types are the field readers' business).
// Writing keeps insertion order (ordered_json), writes floats in the shortest
// form that reads back (whole values with ".0", non-finite as null) and puts
// U+FFFD in place of bytes that are not valid UTF-8.
#include "runtime/json_fwd.h"
#include "runtime/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril::json {

// Arrays and objects nested deeper than this are an error.
inline constexpr std::size_t max_depth = 512;

runtime::Result<Json> parse_strict(std::string_view text);

std::string dump_pretty(const Json& value);   // two-space indent, no final line break
std::string dump_compact(const Json& value);

// The 64-bit value that writes as the shortest form of a 32-bit float (0.1f → "0.1").
double f32(float value);

// Field readers: a missing key is not their business (callers check `contains`);
// each gives an error text for a value of another kind.
runtime::Result<std::uint64_t> as_count(const Json& value);   // non-negative integer only
runtime::Result<std::int64_t> as_int(const Json& value);      // integer only
runtime::Result<double> as_number(const Json& value);         // any number
runtime::Result<bool> as_bool(const Json& value);
runtime::Result<std::string> as_text(const Json& value);

}  // namespace tessaril::json
