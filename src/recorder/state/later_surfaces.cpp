#include "recorder/state/later_surfaces.h"

#include "recorder/state/core.h"
#include "runtime/log.h"

namespace tessaril::recorder {
namespace {

class NoUpdater final : public UpdateActions {
 public:
  runtime::Result<> offer_download(bool) override { return tl::unexpected(std::string(updates_unbuilt_text)); }
  runtime::Result<> install_downloaded(const std::string&, bool) override {
    return tl::unexpected(std::string(updates_unbuilt_text));
  }
  runtime::Result<> open_download_page(const std::string&) override {
    return tl::unexpected(std::string(updates_unbuilt_text));
  }
};

class NoCompanionWindows final : public CompanionWindows {
 public:
  void open_capture_window(CaptureOrder order) override {
    log::get("recorder")->warn("the screen-moment window is not part of this version; nothing was captured for session {}",
                               order.session_id);
  }
  void put_away_card() override {}  // no card is ever out
  void report_ready(ReportsHeld, std::string meeting_id, std::uint64_t) override {
    log::get("recorder")->info("the report of session {} is ready; not said", meeting_id);
  }
};

}  // namespace

UpdateActions& update_actions_of(const RecorderCore& core) {
  static NoUpdater none;
  return core.needs.updates ? *core.needs.updates : none;
}

CompanionWindows& builtin_windows() {
  static NoCompanionWindows none;
  return none;
}

CompanionWindows& companion_windows_of(const RecorderCore& core) {
  return core.needs.windows ? *core.needs.windows : builtin_windows();
}

}  // namespace tessaril::recorder
