#pragma once
// The watchers a recording starts beside its own tasks: the slides watcher of
// a Zoom or Google Meet session, and the report watcher that follows a
// meeting once it has ended. Their own work lives outside the recorder: the
// recorder starts them where they belong and hands them what they need, and
// the program plugs the real ones in here. The built-in slides watcher only
// waits for its stop flag, and the built-in report watcher ends at once.
#include "app/app_state.h"
#include "app/sign_in_generation.h"
#include "detect/call.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "runtime/watch.h"
#include "service/api/api.h"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaril::recorder {

struct RecorderCore;

// The slides watcher's probe of the recording it watches.
enum class WatchedRecording : std::uint8_t { recording = 0, paused = 1, over = 2 };

// What the slides watcher of one session starts with.
struct SlidesStart {
  api::Api api;  // for the session's portal origin and token
  std::string session_id;
  std::optional<std::string> meet_code;
  detect::CallApp app = detect::CallApp::zoom;
  runtime::WatchReceiver<bool> stop;        // it ends once this is true
  std::shared_ptr<std::atomic<bool>> cue;   // a spoken screen cue; the watcher takes it back
  std::function<WatchedRecording()> probe;  // the recording's state, read under the status lock
};

// What the report watcher of one ended meeting starts with.
struct ReportWatch {
  std::string portal;  // the portal origin the meeting belongs to
  app::AppState* shared = nullptr;
  runtime::WatchReceiver<std::uint64_t> sign_in;  // a sign-in change ends its interest
  std::uint64_t generation = 0;                   // the sign-in generation when it began
  std::string session_id;
  bool confirmed = false;  // the service took the end; false: the end is still pending
  runtime::MonoTime ended{};
};

class CompanionWatchers {
 public:
  virtual ~CompanionWatchers() = default;
  // Starts the slides watcher; its task ends once the stop flag rises.
  virtual runtime::TaskHandle watch_slides(boost::asio::any_io_executor executor, SlidesStart start) = 0;
  // Starts the report watcher as a task of its own; nobody waits for it.
  virtual void watch_report(boost::asio::any_io_executor executor, ReportWatch watch) = 0;
};

// The built-in watchers: the slides watcher waits for its stop flag, the
// report watcher does nothing.
CompanionWatchers& builtin_watchers();
// The recorder's watchers: those it was given, else the built-in ones.
CompanionWatchers& watchers_of(const RecorderCore& core);

// Whether a session of this app runs a slides watcher (Zoom and Google Meet).
bool watches_slides(detect::CallApp app);

// The probe's answer for the session id from the status snapshot.
WatchedRecording watched_recording(const app::AppState& shared, const std::string& session_id);

// Announces an offered update once per version when the recorder is idle
// (after a stop): with automatic updates on, only the version that could not
// be installed from inside the program and went to the download page.
bool announce_update(RecorderCore& core);

// The report watcher's start for a meeting that ended, or none when
// `notify_report_ready` is off.
std::optional<ReportWatch> report_watch_context(const RecorderCore& core, std::string session_id, bool confirmed,
                                                runtime::MonoTime ended);

}  // namespace tessaril::recorder
