#pragma once
// The web engine's own reading of an address's origin (WebKit's URL parser,
// which follows the WHATWG rules), so that origin decisions about what the
// engine will load are made on the reading the engine itself will use.
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::platform::gtk {

// "scheme://host[:port]" as the engine writes it (host lower case and
// punycoded, the scheme's default port left out); none when the engine gives
// the address no origin. Main thread only: the parser is the engine's.
std::optional<std::string> engine_origin(std::string_view address);

}  // namespace tessaril::platform::gtk
