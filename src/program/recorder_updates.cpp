#include "program/recorder_updates.h"

#include "update/download_page.h"

namespace tessaril::program {

runtime::Result<> ProgramUpdates::offer_download(bool pressed) {
  update::offer_download(download_, pressed);  // never fails: it reports back through the download's states
  return {};
}

runtime::Result<> ProgramUpdates::install_downloaded(const std::string&, bool) {
  return tl::unexpected(std::string(no_installer_text));
}

runtime::Result<> ProgramUpdates::open_download_page(const std::string& url) {
  return update::open_download_page(opener_, url);
}

}  // namespace tessaril::program
