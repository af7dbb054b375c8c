#pragma once
// The updater as the recorder reaches it: downloads and the download page go
// through the update code; this version carries no installer of its own, so
// an install is refused and the new version comes from the download page.
#include "recorder/recorder.h"
#include "update/offer_download.h"

namespace tessaril::platform {
class Opener;
}

namespace tessaril::program {

inline constexpr const char* no_installer_text =
    "This version of Tessaril cannot install updates itself; the new version is on the download page.";

class ProgramUpdates final : public recorder::UpdateActions {
 public:
  ProgramUpdates(update::DownloadNeeds download, platform::Opener& opener)
      : download_(std::move(download)), opener_(opener) {}
  runtime::Result<> offer_download(bool pressed) override;
  runtime::Result<> install_downloaded(const std::string& version, bool to_tray) override;
  runtime::Result<> open_download_page(const std::string& url) override;

 private:
  update::DownloadNeeds download_;
  platform::Opener& opener_;
};

}  // namespace tessaril::program
