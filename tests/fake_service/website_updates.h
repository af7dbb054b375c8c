#pragma once
// The public website's update files on the fake service: the manifest
// /desktop/latest.json, a signed bundle of a new version under
// /download/linux/ with its .minisig beside it, and the download page.
#include "fake_service/fake_service.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace tessaril::fake {

struct WebsiteRelease {
  std::string version;
  std::string bundle;     // the .tar.gz
  std::string signature;  // its .minisig
  std::string origin;     // the website origin the manifest's addresses are built on
};

struct WebsiteReleaseOptions {
  std::size_t piece_bytes = 0;  // the bundle in pieces of this many bytes (0: at once)
  std::chrono::milliseconds piece_delay{0};
};

// This computer's platform ("linux-x86_64"), the bundle's file name and its address.
std::string platform();
std::string bundle_name(const std::string& version);
std::string bundle_address(const WebsiteRelease& release);

// {"version":…,"url":"{origin}/download","platforms":{"{platform}":{"url":…}}}
std::string manifest_json(const WebsiteRelease& release);

// Serves the manifest, the bundle, its signature and the download page.
void serve_website_release(FakeService& service, const WebsiteRelease& release,
                           const WebsiteReleaseOptions& options = {});

}  // namespace tessaril::fake
