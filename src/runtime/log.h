#pragma once
// Logging. One logger per module, named after its target: tessaril_desktop_lib
// for the top module, tessaril_desktop_lib::<module> for the others. Until
// `init` runs, lines go only to the sinks tests added.
#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace tessaril::log {

inline constexpr const char* top_target = "tessaril_desktop_lib";
inline constexpr std::size_t max_file_bytes = 2'000'000;

// The logger of a module ("" or "tessaril_desktop_lib" for the top module;
// "recorder", "audio::engine" ... for the others).
std::shared_ptr<spdlog::logger> get(std::string_view module = "");

// Writes to <dir>/tessaril.log (at most 2,000,000 bytes a file) and to
// standard output, at level info. Creates `dir`. Returns false (and logs
// nothing) when the file cannot be opened; standard output still works.
bool init(const std::filesystem::path& dir);

// The path of the open log file, empty before `init` (read by the crash handler and log shipping).
std::filesystem::path file_path();

// The line format of the file and standard output ("[time] level target: text").
std::unique_ptr<spdlog::formatter> line_format();

void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);
void flush();

}  // namespace tessaril::log
