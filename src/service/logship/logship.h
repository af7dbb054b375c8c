#pragma once
// Log shipping: while `send_logs` is on and the user is signed in, the lines
// added to tessaril.log since the last send go to the service every ten
// minutes, redacted. logship.json keeps the install id and how far the log has
// been sent; while `send_logs` is off the mark moves to the end of the log, so
// lines written then are never sent later. The mark is always the end of a
// whole line (or 0).
#include "runtime/env.h"
#include "runtime/file_writer.h"
#include "service/net/net_context.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::app {
class AppState;
}

namespace tessaril::logship {

struct LogPaths {
  // logship.json is written by the writer `writers` holds for it, the same
  // for every LogPaths of the program, so saves from the task and from the
  // settings command never overlap.
  LogPaths(std::filesystem::path log, std::filesystem::path place, files::FileWriters& writers);

  std::filesystem::path log;    // <local>/logs/tessaril.log
  std::filesystem::path place;  // <local>/logship.json
  std::shared_ptr<files::FileWriter> place_file;  // the program's one writer of `place`
};

// None when the application's folders cannot be found. `writers` is the
// program's one set of file writers.
std::optional<LogPaths> paths(files::FileWriters& writers, const runtime::GetEnv& env = runtime::process_env());

struct Place {
  std::string install_id;  // 1 to 64 of [A-Za-z0-9-]
  std::string head;        // the log's first line at the last save
  std::uint64_t sent_to = 0;
  bool operator==(const Place&) const = default;
};

std::string place_json(const Place& place);                       // compact, keys in order
std::optional<Place> read_place_json(std::string_view text);      // none when unreadable
Place load_place(const LogPaths& paths);  // a new, saved place when there is no usable one
void save_place(const Place& place, const LogPaths& paths);
std::string new_install_id();             // 8-4-4-4-12 lower-case hex digits

// The head of a log: its first line within the first 200 bytes, as UTF-8
// (bad bytes replaced), without trailing carriage returns.
std::string head_of(std::string_view first_bytes);

// Moves the mark to the end of the last whole line of the log (within its
// last 65,536 bytes); writes logship.json only when that changes it.
void skip_to_end(const LogPaths& paths);

// The system text: "linux {VERSION_ID} ({kernel release})", trimmed, at most 60 characters.
std::string os_text(std::string_view version_id, std::string_view kernel_release);
std::string os_release_version_id(std::string_view os_release);  // VERSION_ID of an os-release file
std::string system_os_text();                                     // of this computer

inline constexpr std::uint64_t read_limit_bytes = 393'216;
inline constexpr std::uint64_t send_limit_bytes = 600'000;
inline constexpr std::uint64_t skip_window_bytes = 65'536;
inline constexpr std::string_view marker_line =
    "[tessaril] older lines on this computer were not sent: more were waiting than one send takes\n";

// The text to send, within 600,000 bytes: with the marker line in front when
// older lines were left out (`cut`, or a tail taken to fit), which then begins
// at a line's start where it can.
std::string fit_to_send_limit(std::string text, bool cut);

// What the settings and the token were when a cycle began.
struct CycleInput {
  bool send_logs = true;
  std::string app_origin;
  std::optional<std::string> token;
};

enum class Outcome { skipped_to_end, signed_out, idle, sent, passed_over, failed };

// The state of the shipping task between cycles. Its file work (the log's
// reading, logship.json's loading and saving) runs on `files`, the blocking
// pool, never on the task's own thread.
class Shipper {
 public:
  Shipper(LogPaths paths, net::NetContext net, boost::asio::any_io_executor files);
  boost::asio::awaitable<Outcome> cycle(CycleInput input);

  // Inputs a test may set: the home folder to redact and the system text
  // (empty: read from this computer at the first send).
  std::string home;
  std::string os;

 private:
  LogPaths paths_;
  net::NetContext net_;
  boost::asio::any_io_executor files_;
  std::optional<std::string> last_note_;
};

// The task: first after 60 s, then 600 s after each cycle ended. Never
// returns. Its file work runs on `files` (the blocking pool).
boost::asio::awaitable<void> run(std::shared_ptr<app::AppState> state, LogPaths paths, net::NetContext net,
                                 boost::asio::any_io_executor files);

}  // namespace tessaril::logship
