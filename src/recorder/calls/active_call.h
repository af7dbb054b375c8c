#pragma once
// The call saved in state.json while a recording runs, matched against a call
// seen later (after a restart of the program, for instance).
#include "app/local_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::recorder {

// Whether a call is the one saved in state.json: same origin, app, meet code
// and browser, seen 0 to 180,000 ms before `moment_ms`. Unlike same_call_key
// (recorder/state/call_records.h), a meet code or browser that only one side
// has tells the two apart: carrying on the saved meeting wants that very call.
bool same_call(const app::ActiveCall& saved, std::string_view origin, std::string_view app_key,
               const std::optional<std::string>& meet_code, const std::optional<std::string>& browser,
               std::int64_t moment_ms);

}  // namespace tessaril::recorder
