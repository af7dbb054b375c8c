#pragma once
// The application context: what the program is, fixed when it is built and
// assembled once at start on a thread of its own, before any window exists.
#include "config/assets.h"
#include "platform/picture.h"
#include "config/permissions.h"
#include "runtime/result.h"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::config {

struct SecuritySettings {
  std::string csp;                      // the local pages' policy
  bool rewrite_pages = true;            // nonces and hashes are filled in when a page is served
  bool freeze_prototype = false;
  bool asset_protocol = false;          // no serving of files from disk to the pages
  std::vector<std::string> asset_protocol_paths;
};

struct PackagingSettings {
  std::vector<std::string> icons;  // in this order
  std::string licence_file;
};

struct AppConfiguration {
  std::string product_name;   // "Tessaril"
  std::string version;        // "0.1.32"
  std::string identifier;     // reverse-domain application identifier
  SecuritySettings security;
  bool global_bridge = true;  // the page bridge object is put into every page
  std::string frontend_dist;  // where the pages were taken from when the program was built
  PackagingSettings packaging;
  nlohmann::ordered_json plugins;  // plugin name → its settings object (keys sorted)
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
// "1.2.3" only: no pre-release or build part, no leading zeros.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

using Picture = platform::Picture;

struct AppContext {
  AppConfiguration config;
  PackageDetails package;
  std::optional<Picture> default_window_icon;  // none when the icon could not be read
  PermissionAuthority permissions;              // the manifests and the resolved permission table
  const assets::AssetSet* assets = nullptr;     // owned by the program image
  // The page scripts, the shell's bridge first. On WebKitGTK the shell injects
  // its bridge itself (its scripts belong with its message handler) and no
  // plugin offers a page script: no page may call a plugin, so the list is empty.
  std::vector<std::string> bridge_scripts;
};

// The system's large-icon size (below 1 counts as 32) and where the icon
// comes from: the program's own icon, packed into it when it was built.
struct IconSource {
  int large_icon_size = 32;
  std::function<runtime::Result<Picture>(int size)> load;  // default: the embedded icon
};
IconSource program_icon(int large_icon_size);

// Builds the context. A failure inside is an exception (a programming fault:
// the content is fixed); the caller builds it on `build_on_own_thread`.
AppContext generated_context(const assets::AssetSet& assets, const IconSource& icon);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Errors:
// no thread ("unable to create thread with 8MiB stack"), or `build` threw (the
// text of what it threw; then the caller ends the process with code 101).
struct ContextPanic {
  enum class Kind { no_thread, threw };
  Kind kind = Kind::threw;
  std::string what;
};
tl::expected<AppContext, ContextPanic> build_on_own_thread(std::function<AppContext()> build);

// The program's icon in its sizes (an .ico of PNG images), packed at build time.
extern const std::string_view embedded_icon_ico;
// The loading screen's picture (a PNG), packed at build time.
extern const std::string_view embedded_loading_mark;

// The pixels of a PNG picture.
runtime::Result<Picture> decode_png(std::string_view bytes);
// The picture of `ico` at `size` × `size`: the image of that size, else the
// smallest larger one scaled down (or the largest scaled up).
runtime::Result<Picture> icon_at_size(std::string_view ico, int size);

}  // namespace tessaril::config
