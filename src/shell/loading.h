#pragma once
// The loading screen that covers the portal until it has drawn its first
// screen: a small stage machine fed with reasons by the portal's finished
// loads, by the portal's word that its first screen is drawn, by two timers of
// its own and by the failure to hear loads at all. Each build of the main
// window starts a new loading generation, so timers left from an earlier
// window never act on the new one.
//
// Threads: any. The loading lock is held only while the state changes; the
// lines are logged after it is let go.
#include <cstdint>

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::shell::loading {

// What a caller tells the machine.
enum class Reason : std::uint8_t {
  page_loaded = 0,           // the page finished loading
  unreachable = 1,           // the page could not be reached
  cancelled = 2,             // the load was cancelled
  did_not_load = 3,          // any other failure
  first_screen = 4,          // the website drew its first screen
  no_first_screen_word = 5,  // the first-screen timer: loaded, and no word came
  limit = 6,                 // the limit timer: the cover has been up as long as it may be
  cannot_hear_loads = 7,     // page loads cannot be heard
};

// What the caller does next.
enum class Verdict : std::uint8_t {
  nothing = 0,
  first_screen_wait = 1,  // start the first-screen timer
  take_down = 2,          // the loading screen must come down now
};

struct Advance {
  Verdict verdict = Verdict::nothing;
  std::uint64_t generation = 0;  // the current loading generation
};

inline constexpr auto limit_seconds = 20;
inline constexpr auto first_screen_wait_seconds = 1;

// A build of the main window starts a new loading generation, with the stage
// covering when the screen is `shown`, else down; the start time is now and
// both notes are cleared. Answers the new generation.
std::uint64_t begin(AppHandle& app, bool shown);

// A change of the portal address: the stage down under a new generation and
// with no start time, so that nothing left from the old window acts on the
// one built next.
void reset(AppHandle& app);

// Feeds one reason to the machine. With `only_current`, a reason stamped with
// another generation than the current one changes nothing. Logs the take-down
// line when the answer is take_down.
Advance advance(AppHandle& app, bool only_current, std::uint64_t generation, Reason reason);

// True while the stage is not down.
bool is_up(AppHandle& app);

// Starts a task that checks `is_up` again and, when loading is down, closes
// the native loading window; returns at once. A build that raised the cover
// again meanwhile keeps its window.
void take_down(AppHandle& app);

// The portal's loads cannot be heard: nothing will ever report one.
void cannot_hear_loads(AppHandle& app);

// The timers: each sleeps on the application's clock, then feeds its reason
// stamped with `generation`; never cancelled, they find nothing to do once
// their build has moved on.
void start_limit_timer(AppHandle& app, std::uint64_t generation);
void start_first_screen_timer(AppHandle& app, std::uint64_t generation);

// The once-a-build notes: "the first page loaded {ms} ms after the window
// opened" on the first successful load, and "the website drew its first
// screen {ms} ms after the window opened" on the first word of it; neither
// when no start time is known.
void note_first_load(AppHandle& app);
void note_first_screen(AppHandle& app);

// The website says it has drawn its first screen: the note, then the reason,
// and the take-down when the machine says so.
void portal_ready(AppHandle& app);

}  // namespace tessaril::shell::loading
