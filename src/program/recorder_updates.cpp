#include "program/recorder_updates.h"

#include "update/website.h"

namespace tessaril::program {

runtime::Result<> ProgramUpdates::offer_download(bool pressed) {
  update::offer_download(download_, pressed);  // never fails: it reports back through the download's states
  return {};
}

runtime::Result<> ProgramUpdates::install_downloaded(const std::string& version, bool to_tray) {
  return update::install_downloaded(install_, version, to_tray);
}

runtime::Result<> ProgramUpdates::open_download_page(const std::string& url) {
  return update::open_download_page(opener_, url, download_.updater.site.origin);
}

}  // namespace tessaril::program
