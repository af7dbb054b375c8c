#pragma once
// The update commands of the pages: open_update (the offered version's
// download page, opened in the browser when it is one of the public
// website's pages, answered in place), download_update (a press of Download,
// run as a task) and update_now (the website's Update now: it looks for a new
// version itself when none is known, and the recorder decides the rest).
#include "bridge/dispatcher.h"
#include "bridge/recording_commands.h"
#include "update/offer_download.h"

#include <atomic>
#include <functional>

namespace tessaril::platform {
class Opener;
}
namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

// null once the page is handed to the browser; "No new version is known."
// without an offer; the download page's refusal or the opener's error text.
CommandResult open_update(const app::AppState& state, platform::Opener& opener, std::string_view website_origin);

// What the update's download takes from the running program: the offer from
// the status, the recorder for its states, the runtime, the browser, the
// clock, and the updater's website and key.
update::DownloadNeeds download_needs(shell::AppHandle& app, RecorderSender recorder, update::DownloadRecords& records,
                                     const update::UpdaterInputs& updater);

struct UpdateNowNeeds {
  RecorderSender recorder;
  runtime::Clock* clock = nullptr;
  update::WebsiteLink site;
  std::string running;              // the running version
  std::function<void()> open_panel;  // opens the recorder panel, posted; never waits
};

inline constexpr const char* recorder_did_not_answer_text = "The recorder did not answer.";

// "installing", "after_call", "downloading", "newest" or "website".
boost::asio::awaitable<CommandResult> update_now(const UpdateNowNeeds& needs, app::AppState& state);

// open_update; download_update (update::offer_download pressed, answered
// null); update_now.
void register_update_commands(Dispatcher& dispatcher, platform::Opener& opener, update::DownloadNeeds download,
                              UpdateNowNeeds now);

}  // namespace tessaril::bridge
