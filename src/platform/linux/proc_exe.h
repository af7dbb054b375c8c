#pragma once
// The program file name of a process, as /proc shows it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::platform::linux_proc {

// The file name of /proc/<pid>/exe's target, without the " (deleted)" the
// kernel adds once the file was replaced (an upgrade while it runs); empty
// when it cannot be read (another user's process, a process that ended).
std::string exe_name_of(std::int64_t pid);

// The processes whose program file lies below `folder` (as /proc/*/exe
// shows them; processes of other users are not seen), in no order.
std::vector<std::int64_t> processes_running_from(const std::filesystem::path& folder);

// The last part of a path, with a trailing " (deleted)" removed.
std::string exe_name_of_path(std::string_view path);

}  // namespace tessaril::platform::linux_proc
