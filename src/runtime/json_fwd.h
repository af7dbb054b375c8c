#pragma once
// The program's JSON value type by name only, for headers that declare
// functions taking or giving one. A unit that builds, reads or writes values
// includes runtime/json.h, which holds the value type itself and the one
// reader and writer; keeping the JSON library out of the widely included
// headers keeps it out of the units that never touch JSON.
#include <nlohmann/json_fwd.hpp>

namespace tessaril::json {

using Json = nlohmann::ordered_json;

}  // namespace tessaril::json
