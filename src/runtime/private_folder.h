#pragma once
// Folders only this user may enter.
#include "runtime/result.h"

#include <filesystem>
#include <string>

namespace tessaril::files {

// Creates a folder only this user may enter (mode 0700) when it is missing,
// with the folders that lead to it, and checks that the folder is private: a
// folder (not a link) of this user that nobody else may read, write or
// enter. The error names the folder and what is wrong with it.
runtime::Result<> make_private_folder(const std::filesystem::path& folder);

}  // namespace tessaril::files
