#pragma once
// The public website's speech models on the fake service: two files of
// random bytes under /models/{md5}/{file}, served in pieces so that a
// download takes a moment, and the description the desktop program is
// pointed at them with.
#include "fake_service/fake_service.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::fake {

struct WebsiteModel {
  std::string name;
  std::string file;
  std::string md5;
  std::string body;
};

struct WebsiteModelOptions {
  std::size_t light_bytes = 3'000'000;
  std::size_t accurate_bytes = 4'000'000;
  std::size_t piece_bytes = 250'000;
  std::chrono::milliseconds piece_delay{100};
};

// The light model first, then the accurate one, under the catalogue's names.
std::vector<WebsiteModel> serve_website_models(FakeService& service, const WebsiteModelOptions& options = {});

// The MD5 digest as 32 lowercase hexadecimal digits; deterministic random bytes.
std::string md5_hex(std::string_view bytes);
std::string random_bytes(std::size_t size, std::uint32_t seed);

// {"base":"{origin}/models","models":[{"name":…,"file":…,"md5":…,"size":…},…]}
std::string model_source_json(const std::string& origin, const std::vector<WebsiteModel>& models);

}  // namespace tessaril::fake
