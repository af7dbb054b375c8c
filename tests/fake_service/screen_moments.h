#pragma once
// What a screen moment's upload holds, in one line for a scenario to read:
// its parts in order, the PNG's size from its header, the mark and the note;
// and its PNG, for a scenario that looks at the picture.
#include "fake_service/fake_service.h"

#include <optional>
#include <string>

namespace tessaril::fake {

// "parts captured_at_ms,mark_type,note,file png 640x400 mark task note Budget approved";
// none when the request is not a multipart upload of a moment.
std::optional<std::string> describe_screen_moment(const Request& request);

// The PNG bytes of a screen moment's upload; none when it holds none.
std::optional<std::string> screen_moment_png(const Request& request);

}  // namespace tessaril::fake
