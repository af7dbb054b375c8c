#pragma once
// What the recorder hands to the updater and to the companion windows: the
// download and install of a new version, the screen-moment window, the
// "Back to your work" card and the report-ready notification. The recorder
// decides when each is due; what they do is theirs. Where the program has
// none of its own, the recorder uses its built-in ones, which refuse what
// they cannot do and never report it as done.
#include "detect/call.h"
#include "platform/work_windows.h"
#include "runtime/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::app {
class AppState;
}

namespace tessaril::recorder {

struct RecorderCore;

inline constexpr const char* updates_unbuilt_text = "Updates are not available in this version of Tessaril yet.";

class UpdateActions {
 public:
  virtual ~UpdateActions() = default;
  // Offers the download of the offered version, pressed by the user or by
  // itself; returns at once, and the download reports back with
  // `DownloadState`. A failure only when no download can be offered at all.
  [[nodiscard]] virtual runtime::Result<> offer_download(bool pressed) = 0;
  // Hands the downloaded version to the installer, which restarts the
  // program: with its window, or (`to_tray`) in the tray after a call.
  // Returns once handed over; a failure of the install itself comes back as
  // `UpdateFailed`.
  [[nodiscard]] virtual runtime::Result<> install_downloaded(const std::string& version, bool to_tray) = 0;
  // Opens the offered version's download page in the browser.
  [[nodiscard]] virtual runtime::Result<> open_download_page(const std::string& url) = 0;
};

// What the screen-moment window is opened with.
struct CaptureOrder {
  std::string session_id;  // the meeting the moment goes to
  std::string portal;      // the portal origin it is sent to
  std::optional<std::string> title;
  bool operator==(const CaptureOrder&) const = default;
};

// A report-ready notification held back while a recording is on.
struct PostponedReport {
  std::string meeting_id;
  std::uint64_t generation = 0;  // the sign-in generation it belongs to
  bool operator==(const PostponedReport&) const = default;
};

// What the report-ready notification reads and keeps of the recorder's record.
struct ReportsHeld {
  app::AppState& shared;                    // the settings, the reports told, the published phase
  std::uint64_t sign_in_generation = 0;     // its value now
  bool holds_session = false;               // a recording session is held
  std::vector<PostponedReport>& postponed;  // held back while a recording is on, oldest first
};

// What the "Back to your work" card is offered with once a call is over.
struct CardOffer {
  std::vector<platform::WorkWindow> windows;  // the work windows when the call began, at most 6
  std::optional<std::string> meeting;         // the meeting that belongs to the call
  std::string origin;                         // the portal origin
  std::optional<std::string> token;           // the stored sign-in token
  bool operator==(const CardOffer&) const = default;
};

class CompanionWindows {
 public:
  virtual ~CompanionWindows() = default;
  // Grabs the screen and opens the window that marks and sends the moment;
  // blocks until that window is done, so it runs on the blocking pool.
  virtual void open_capture_window(CaptureOrder order) = 0;
  // Closes the "Back to your work" card when one is out.
  virtual void put_away_card() = 0;
  // The work windows for a card: `head` first, then the windows open now
  // (a handle only once), of those the ones that count as work windows for a
  // call of `apps`, at most 6. Blocks on the display, so it runs on the
  // blocking pool. The built-in windows list none, so no card is offered.
  virtual std::vector<platform::WorkWindow> card_snapshot(std::vector<platform::WorkWindow> head,
                                                          std::vector<detect::CallApp> apps) {
    (void)head;
    (void)apps;
    return {};
  }
  // The pending card's windows that it has not brought back, in card order.
  virtual std::vector<platform::WorkWindow> card_windows_left() { return {}; }
  // Offers the card and opens its window; returns at once.
  virtual void offer_card(CardOffer offer) { (void)offer; }
  // A meeting's report is ready: tells the user now (once per meeting, with
  // a click that opens the report), later (kept in `held.postponed` while a
  // recording is on) or not at all. Runs on the recorder's task.
  virtual void report_ready(ReportsHeld held, std::string meeting_id, std::uint64_t generation) = 0;
};

// Those given to the recorder, else the built-in ones: an updater that
// refuses every step, and windows that open nothing (a report that is ready
// then goes untold).
UpdateActions& update_actions_of(const RecorderCore& core);
CompanionWindows& companion_windows_of(const RecorderCore& core);
// The built-in windows, for a program that has only some of its own.
CompanionWindows& builtin_windows();

}  // namespace tessaril::recorder
