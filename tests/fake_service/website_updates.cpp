#include "fake_service/website_updates.h"

#include <nlohmann/json.hpp>

namespace tessaril::fake {

std::string platform() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

std::string bundle_name(const std::string& version) { return "tessaril-desktop-" + version + "-" + platform() + ".tar.gz"; }

std::string bundle_address(const WebsiteRelease& release) {
  return release.origin + "/download/linux/" + bundle_name(release.version);
}

std::string manifest_json(const WebsiteRelease& release) {
  nlohmann::ordered_json manifest;
  manifest["version"] = release.version;
  manifest["url"] = release.origin + "/download";
  manifest["notes"] = "A stand-in release of the local fake website.";
  manifest["platforms"][platform()]["url"] = bundle_address(release);
  return manifest.dump();
}

void serve_website_release(FakeService& service, const WebsiteRelease& release, const WebsiteReleaseOptions& options) {
  service.on("GET", "/desktop/latest.json", Answer::json(200, manifest_json(release)));
  Answer bundle = Answer::bytes(200, release.bundle);
  bundle.headers.push_back({"Content-Type", "application/gzip"});
  bundle.piece_bytes = options.piece_bytes;
  bundle.piece_delay = options.piece_delay;
  const std::string path = "/download/linux/" + bundle_name(release.version);
  service.on("GET", path, bundle);
  service.on("GET", path + ".minisig", Answer::bytes(200, release.signature));
  Answer page = Answer::bytes(200, "<!doctype html><title>Download Tessaril</title><h1>Download Tessaril " +
                                       release.version + "</h1>");
  page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  service.on("GET", "/download", page);
}

}  // namespace tessaril::fake
