#pragma once
// The update manifest, {origin}/desktop/latest.json: what the update check
// reads of it (the newest version and where a person gets it), what the
// updater reads of it (this platform's bundle), and the check itself.
#include "app/update_records.h"
#include "runtime/result.h"
#include "update/website.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::update {

// What the check reads: `version` (text, required) and `url` (text or null,
// optional); other keys are ignored. A key given twice, a value of another
// type or anything but white space after the object: none.
struct Latest {
  std::string version;
  std::optional<std::string> url;
};
std::optional<Latest> read_latest(std::string_view body);

// The offer a manifest makes to a program of `running`: none unless its
// version is newer; the version trimmed; its url when it is the website's,
// else the website's download page.
std::optional<UpdateOffer> offer_of(const Latest& latest, std::string_view running, std::string_view website_origin);

// One check: GET the manifest (10 s in all, redirects by the website's rule).
// Never fails: no answer and a status outside 2xx are logged at info level
// and give none; an unreadable body or manifest and a version that is not
// newer give none without a line.
boost::asio::awaitable<std::optional<UpdateOffer>> fetch_latest(WebsiteLink site, std::string address,
                                                                std::string running);

// This platform's key among a manifest's `platforms`.
inline constexpr std::string_view platform_key =
#if defined(__aarch64__)
    "linux-aarch64";
#else
    "linux-x86_64";
#endif

// The file name of this platform's bundle of `version`, as it is signed:
// "tessaril-desktop-{version}-{platform_key}.tar.gz".
std::string bundle_file_name(std::string_view version);

// What the updater reads: the version and `platforms.{platform_key}.url`,
// the bundle's address (its signature lies beside it, with ".minisig").
struct Release {
  std::string version;
  std::string address;
  bool operator==(const Release&) const = default;
};
// None when the manifest's version does not differ from `running`; an error
// text when the manifest cannot be read or offers nothing for this platform.
runtime::Result<std::optional<Release>> read_release(std::string_view body, std::string_view running);

}  // namespace tessaril::update
