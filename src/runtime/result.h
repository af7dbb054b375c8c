#pragma once
// The one result type: a value (or nothing), or the failure's own text.
// Every function that returns one through an interface is [[nodiscard]], so a
// failure is acted on, logged, or dropped where a comment says why.
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tessaril::runtime {

template <typename T = void>
using Result = tl::expected<T, std::string>;

// For a step whose failure no caller acts on (a window that did not show, an
// event no page got): logs the failure as a warning of the `module` log,
// naming what was being done ("showing the main window"). Any thread.
void warn_if_failed(const Result<>& result, std::string_view module, std::string_view doing);

}  // namespace tessaril::runtime
