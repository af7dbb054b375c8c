#include "update/latest.h"

#include "runtime/json.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "service/net/http_client.h"
#include "update/versions.h"

namespace tessaril::update {
namespace {

constexpr std::uint64_t check_timeout_seconds = 10;

}  // namespace

std::optional<Latest> read_latest(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& manifest = *parsed;
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return std::nullopt;
  Latest latest{version->get<std::string>(), std::nullopt};
  if (auto url = manifest.find("url"); url != manifest.end()) {
    if (url->is_string())
      latest.url = url->get<std::string>();
    else if (!url->is_null())
      return std::nullopt;
  }
  return latest;
}

std::optional<UpdateOffer> offer_of(const Latest& latest, std::string_view running, std::string_view website_origin) {
  if (!is_newer(latest.version, running)) return std::nullopt;
  UpdateOffer offer{std::string(text::trim_whitespace(latest.version)), default_download_page(website_origin)};
  if (latest.url && is_website_url(*latest.url, website_origin)) offer.url = *latest.url;
  return offer;
}

boost::asio::awaitable<std::optional<UpdateOffer>> fetch_latest(WebsiteLink site, std::string address,
                                                                std::string running) {
  auto logger = log::get("update");
  if (!site.net) co_return std::nullopt;
  net::ClientSettings settings;
  settings.timeout_seconds = check_timeout_seconds;
  settings.trusted_pem = site.trusted_pem;
  settings.redirect_rule = [origin = site.origin](const std::string& target, int requested) {
    return website_redirect_policy(target, requested, origin);
  };
  const auto client = net::http_client(*site.net, std::move(settings));
  auto sending = client.send(net::HttpRequest{"GET", std::move(address), {}, nullptr});
  auto answer = co_await std::move(sending);
  if (!answer) {
    logger->info("the update check did not get an answer: {}", answer.error().text);
    co_return std::nullopt;
  }
  if (answer->status < 200 || answer->status > 299) {
    logger->info("the update check was answered {}", answer->status);
    co_return std::nullopt;
  }
  if (answer->body_failure) co_return std::nullopt;
  auto latest = read_latest(answer->body);
  if (!latest) co_return std::nullopt;
  co_return offer_of(*latest, running, site.origin);
}

runtime::Result<std::optional<Release>> read_release(std::string_view body, std::string_view running) {
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return tl::unexpected(std::string("latest.json is not a JSON object"));
  const auto& manifest = *parsed;
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return tl::unexpected(std::string("latest.json names no version"));
  Release release{std::string(text::trim_whitespace(version->get<std::string>())), {}};
  if (!version_differs(running, release.version)) return std::optional<Release>();
  const std::string missing = "latest.json offers no bundle for " + std::string(platform_key);
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return tl::unexpected(missing);
  auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end() || !entry->is_object()) return tl::unexpected(missing);
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return tl::unexpected(missing);
  release.address = url->get<std::string>();
  return std::optional<Release>(std::move(release));
}

std::string bundle_file_name(std::string_view version) {
  return "tessaril-desktop-" + std::string(version) + "-" + std::string(platform_key) + ".tar.gz";
}

}  // namespace tessaril::update
