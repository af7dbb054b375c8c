#pragma once
// When the updater may download and install: "Restart and update", the
// website's "Update now" carried through the download, the automatic steps
// of the detection tick, and the update requests. An update never installs
// while a call is on; the tick's installs also wait two minutes after one.
#include "recorder/state/core.h"
#include "recorder/state/later_surfaces.h"
#include "recorder/state/request.h"
#include "recorder/state/routines.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace tessaril::recorder {

inline constexpr const char* not_downloaded_text = "The new version is not downloaded yet.";
// How long after the last sign of a call the tick's installs still wait.
inline constexpr std::chrono::seconds quiet_after_call{120};

// No call is on, none was seen in the last two minutes, and the recorder
// follows none (the status's phase and `held` as given).
bool quiet_for_install(const RecorderCore& core, app::RecorderPhase phase, bool held);

// Installs the ready (or after-call) download now when no call is on (one
// that just ended included), else once the call is over; none, or the text
// for the presser.
boost::asio::awaitable<std::optional<std::string>> restart_and_update(RecorderCore& core);
// Carries a pending "Update now" one step further: starts the download, waits
// for it, or installs what it brought.
boost::asio::awaitable<void> update_now(RecorderCore& core);
// The tick's automatic steps while no call is on: the install that waited
// for the call, and with `auto_update` on the hourly download and the install
// of a ready download while the main window is closed.
boost::asio::awaitable<void> updates_while_quiet(RecorderCore& core);

// The update code reports that the install did not happen.
void install_failed(RecorderCore& core, const std::string& reason);

class UpdateRequestsRoutine final : public UpdateRequests {
 public:
  boost::asio::awaitable<void> update_offered(RecorderCore& core, request::UpdateOffered request) override;
  boost::asio::awaitable<void> download_state(RecorderCore& core, request::DownloadState request) override;
  boost::asio::awaitable<void> install_update(RecorderCore& core, request::InstallUpdate request) override;
  boost::asio::awaitable<void> update_failed(RecorderCore& core, request::UpdateFailed request) override;
  boost::asio::awaitable<void> update_now(RecorderCore& core, request::UpdateNow request) override;
};

}  // namespace tessaril::recorder
