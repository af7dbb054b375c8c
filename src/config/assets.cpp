#include "config/assets.h"

#include "config/csp.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tessaril::config::assets {

namespace {

std::optional<std::string> decompress(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string plain;
  std::uint8_t chunk[16384];
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    plain.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(next_out - chunk));
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream make the value as corrupt as a cut one.
        if (available_in != 0) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      default:  // an error, or a stream that ends before its last meta-block
        return std::nullopt;
    }
  }
}

platform::SchemeResponse refusal(int status, std::string_view text) {
  return platform::SchemeResponse{status, "text/plain", {}, std::string(text)};
}

}  // namespace

const Asset* find(const AssetSet& set, std::string_view key) {
  auto it = std::lower_bound(set.table.begin(), set.table.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  return it != set.table.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> get(const AssetSet& set, std::string_view key) {
  const Asset* asset = find(set, key);
  if (!asset) return std::nullopt;
  return decompress(asset->stored);
}

std::optional<std::uint64_t> os_random_nonce() {
  std::uint64_t value = 0;
  for (;;) {
    ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

platform::SchemeResponse serve(const AssetSet& set, std::string_view path, const NonceDraw& draw) {
  const Asset* asset = find(set, path);
  auto plain = asset ? decompress(asset->stored) : std::nullopt;
  if (!plain) return refusal(404, "No page or file of this program has this address.");

  platform::SchemeResponse r{200, std::string(asset->content_type), {}, {}};
  if (asset->content_type != "text/html") {
    r.body = std::move(*plain);
    return r;
  }
  auto page = csp::serve_page(set, asset->key, *plain, draw);
  if (!page) return refusal(500, "The page could not be given its security nonces.");
  r.headers.emplace_back("Content-Security-Policy", std::move(page->policy));
  r.body = std::move(page->text);
  return r;
}

platform::SchemeHandler page_server(const AssetSet& set) {
  return [&set](const platform::SchemeRequest& request) { return serve(set, request.path); };
}

}  // namespace tessaril::config::assets
