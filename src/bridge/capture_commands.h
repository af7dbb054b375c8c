#pragma once
// The capture page's three commands: capture_get hands it the pending screen
// moment, capture_save cuts the chosen part out of it, posts it to the
// meeting it was taken in and closes the window, capture_close throws it
// away and closes the window.
#include "app/capture_slot.h"
#include "bridge/dispatcher.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::net {
struct NetContext;
}
namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

inline constexpr const char* moment_gone_text = "This screen moment is gone. Capture the screen again.";
inline constexpr const char* moment_not_saved_text = "The screen moment could not be saved. Try again.";
inline constexpr std::size_t note_limit = 280;  // characters

struct CaptureCommandNeeds {
  shell::AppHandle& app;            // the window, the blocking pool
  app::CaptureRecords& records;     // the pending moment
  const net::NetContext* net;       // the service client's; none: nothing can be sent
};

// The note as sent: trimmed, at most 280 characters, trimmed again at the
// end; none when nothing is left.
std::optional<std::string> clean_note(std::string_view note);
// One of decision, task, question, important (trimmed, lower-cased); none otherwise.
std::optional<std::string> parse_mark(std::string_view mark);
// Empties the slot (only of capture `id` when one is given) and closes the
// capture window. Any thread; the close is posted.
void close_capture(shell::AppHandle& app, app::CaptureRecords& records, std::optional<std::uint64_t> id);

void register_capture_commands(Dispatcher& dispatcher, CaptureCommandNeeds needs);

}  // namespace tessaril::bridge
