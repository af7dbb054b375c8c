#include "program/portal_guard.h"

#include "runtime/json.h"

namespace tessaril::program {

std::string guard_for_host(std::string_view host, std::string_view script) {
  return "(() => { if (location.hostname !== " + json::dump_compact(json::Json(std::string(host))) + ") return; " +
         std::string(script) + " })()";
}

}  // namespace tessaril::program
