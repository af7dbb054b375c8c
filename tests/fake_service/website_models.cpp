#include "fake_service/website_models.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdint>

namespace tessaril::fake {

std::string md5_hex(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < n; ++i) {
    text += hex[out[i] >> 4];
    text += hex[out[i] & 0xf];
  }
  return text;
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

std::vector<WebsiteModel> serve_website_models(FakeService& service, const WebsiteModelOptions& options) {
  std::vector<WebsiteModel> models{
      {"tessaril-2-light", "ggml-base-tessaril-2-q8_0.bin", "", random_bytes(options.light_bytes, 2)},
      {"tessaril-6", "ggml-small-tessaril-6-q8_0.bin", "", random_bytes(options.accurate_bytes, 6)},
  };
  for (auto& m : models) {
    m.md5 = md5_hex(m.body);
    Answer answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    answer.body = m.body;
    answer.piece_bytes = options.piece_bytes;
    answer.piece_delay = options.piece_delay;
    service.on("GET", "/models/" + m.md5 + "/" + m.file, answer);
  }
  return models;
}

std::string model_source_json(const std::string& origin, const std::vector<WebsiteModel>& models) {
  nlohmann::ordered_json out;
  out["base"] = origin + "/models";
  out["models"] = nlohmann::ordered_json::array();
  for (const auto& m : models)
    out["models"].push_back({{"name", m.name}, {"file", m.file}, {"md5", m.md5}, {"size", m.body.size()}});
  return out.dump();
}

}  // namespace tessaril::fake
