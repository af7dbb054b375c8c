#pragma once
// The update commands of the pages: open_update (the offered version's
// download page, opened in the browser when it is one of the public
// website's pages, answered in place) and download_update (a press of
// Download, run as a task).
#include "bridge/dispatcher.h"
#include "bridge/recording_commands.h"
#include "update/offer_download.h"

namespace tessaril::platform {
class Opener;
}
namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

// null once the page is handed to the browser; "No new version is known."
// without an offer; the download page's refusal or the opener's error text.
CommandResult open_update(const app::AppState& state, platform::Opener& opener);

// What the update's download takes from the running program: the offer from
// the status, the recorder for its states, the runtime, the browser, the clock.
update::DownloadNeeds download_needs(shell::AppHandle& app, RecorderSender recorder, update::DownloadRecords& records);

// open_update, and download_update: update::offer_download pressed, answered null.
void register_update_commands(Dispatcher& dispatcher, platform::Opener& opener, update::DownloadNeeds download);

}  // namespace tessaril::bridge
