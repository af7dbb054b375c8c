#pragma once
// The embedded page assets: the local pages, scripts, style sheet and mascot
// pictures, kept in the program as Brotli streams and served to the web views
// under the application's local origin. Built by tools/pack_assets.cpp when
// the program is built; nothing of them is read from disk at run time.
#include "platform/shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaril::config::assets {

struct Asset {
  std::string_view key;                   // path under the local origin: "/status.html", "/seal/done.png"
  std::string_view content_type;          // "text/html", "text/css", "text/javascript" or "image/png"
  std::span<const std::uint8_t> stored;   // Brotli stream (22-bit window) of the file as served
};

struct PageHashes {
  std::string_view key;                          // the page's asset key
  std::span<const std::string_view> inline_scripts;  // "'sha256-…'" of each inline script, document order
};

// One read-only record, shared by every request without a lock.
struct AssetSet {
  std::span<const Asset> table;                     // sorted by key (byte order), found by exact key
  std::span<const std::string_view> script_files;   // "'sha256-…'" of each script file, whole file as stored
  std::span<const PageHashes> pages;                // one entry per HTML page, sorted by key
};

// The program's own set, packed from ui/.
extern const AssetSet embedded;

// The asset whose key equals `key` exactly (case and all), or null.
const Asset* find(const AssetSet& set, std::string_view key);

// The decompressed bytes of the asset, afresh on every call; none when the key
// is not in the table or its stored value does not decompress.
std::optional<std::string> get(const AssetSet& set, std::string_view key);

// Draws one nonce from the operating system's cryptographic random generator;
// none when the generator cannot be read.
using NonceDraw = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> os_random_nonce();

// Answers a request to the local origin: the asset whose key is exactly `path`
// with its content type; an HTML page with fresh nonces and its
// Content-Security-Policy header. A path that names no asset (or whose value
// does not decompress) is refused with 404 and a short text the web view shows.
platform::SchemeResponse serve(const AssetSet& set, std::string_view path, const NonceDraw& draw = os_random_nonce);

// The local origin of the pages: the web views open "tessaril-app://app/status.html".
inline constexpr std::string_view local_scheme = "tessaril-app";
inline constexpr std::string_view local_origin = "tessaril-app://app";

// The handler of the local scheme: every request answered from `set` by its path.
platform::SchemeHandler page_server(const AssetSet& set);

}  // namespace tessaril::config::assets
