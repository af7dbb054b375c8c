#pragma once
// Folders only this user may enter.
#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tessaril::files {

// Creates a folder only this user may enter (mode 0700) when it is missing,
// with the folders that lead to it; the error names the folder that failed.
tl::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

}  // namespace tessaril::files
