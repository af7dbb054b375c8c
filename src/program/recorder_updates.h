#pragma once
// The updater as the recorder reaches it: downloads, installs and the
// download page go through the update code.
#include "recorder/recorder.h"
#include "update/install.h"
#include "update/offer_download.h"

namespace tessaril::platform {
class Opener;
}

namespace tessaril::program {

class ProgramUpdates final : public recorder::UpdateActions {
 public:
  ProgramUpdates(update::DownloadNeeds download, update::InstallNeeds install, platform::Opener& opener)
      : download_(std::move(download)), install_(std::move(install)), opener_(opener) {}
  runtime::Result<> offer_download(bool pressed) override;
  runtime::Result<> install_downloaded(const std::string& version, bool to_tray) override;
  runtime::Result<> open_download_page(const std::string& url) override;

 private:
  update::DownloadNeeds download_;
  update::InstallNeeds install_;
  platform::Opener& opener_;
};

}  // namespace tessaril::program
