#include "update/self_updater.h"

#include "service/net/http_client.h"
#include "update/versions.h"
#include "url/url.h"

#include <charconv>

namespace tessaril::update {
namespace {

using runtime::Result;

net::HttpClient client_for(const UpdaterInputs& inputs) {
  net::ClientSettings settings;
  settings.timeout_seconds = static_cast<std::uint64_t>(inputs.limits.total.count());
  settings.connect_timeout = inputs.limits.connect;
  settings.read_timeout = inputs.limits.read;
  settings.trusted_pem = inputs.site.trusted_pem;
  settings.redirect_rule = [origin = inputs.site.origin](const std::string& target, int requested) {
    return website_redirect_policy(target, requested, origin);
  };
  return net::http_client(*inputs.site.net, std::move(settings));
}

std::optional<std::uint64_t> announced_length(const net::HttpResponse& head) {
  auto length = head.header("Content-Length");
  if (!length) return std::nullopt;
  std::uint64_t n = 0;
  const auto* end = length->data() + length->size();
  auto [at, error] = std::from_chars(length->data(), end, n);
  if (error != std::errc() || at != end) return std::nullopt;
  return n;
}

// Takes an answer's body into memory up to a limit, and tells why it stopped.
class MemorySink : public net::BodySink {
 public:
  MemorySink(std::uint64_t limit, std::string what) : limit_(limit), what_(std::move(what)) {}

  bool accept(const net::HttpResponse& head) override {
    if (head.status < 200 || head.status > 299) {
      stop(DownloadFailure::Kind::other, what_ + " was answered " + std::to_string(head.status));
      return false;
    }
    announced_ = announced_length(head);
    if (announced_ && *announced_ > limit_) return too_large();
    if (announced_) bytes_.reserve(static_cast<std::size_t>(*announced_));
    return true;
  }

  bool write(std::string_view chunk) override {
    // Saturating: a count that can only grow past the limit.
    received_ = chunk.size() > UINT64_MAX - received_ ? UINT64_MAX : received_ + chunk.size();
    if (received_ > limit_) return too_large();
    bytes_.append(chunk);
    return more();
  }

  std::optional<DownloadFailure> failure;
  std::string bytes_;

 protected:
  virtual bool more() { return true; }
  virtual bool too_large() {
    stop(DownloadFailure::Kind::too_large, what_ + " is larger than " + std::to_string(limit_ >> 10) + " kB");
    return false;
  }
  void stop(DownloadFailure::Kind kind, std::string text) {
    if (!failure) failure = DownloadFailure{kind, std::move(text)};
  }

  std::uint64_t limit_;
  std::string what_;
  std::optional<std::uint64_t> announced_;
  std::uint64_t received_ = 0;
};

// The bundle's sink: the size limit in MB, the whole download timed on the
// program's clock, every piece told to the observer.
class BundleSink final : public MemorySink {
 public:
  BundleSink(std::uint64_t limit, runtime::Clock& clock, runtime::MonoTime deadline, ChunkObserver observer)
      : MemorySink(limit, "the setup"), clock_(clock), deadline_(deadline), observer_(std::move(observer)) {}

 private:
  bool more() override {
    if (clock_.now() >= deadline_) {
      stop(DownloadFailure::Kind::too_long, "the download took longer than 30 minutes");
      return false;
    }
    if (observer_) observer_(received_, announced_);
    return true;
  }
  bool too_large() override {
    stop(DownloadFailure::Kind::too_large, "the setup is larger than " + std::to_string(limit_ >> 20) + " MB");
    return false;
  }

  runtime::Clock& clock_;
  runtime::MonoTime deadline_;
  ChunkObserver observer_;
};

// One GET through the updater's client into `sink`; the failure as text.
// (Every argument by value or owned by the caller's frame: the coroutine
// starts only when awaited, after a temporary argument would have gone.)
boost::asio::awaitable<tl::expected<void, DownloadFailure>> fetch_into(const net::HttpClient& client,
                                                                       std::string address, MemorySink& sink,
                                                                       std::string what) {
  auto sending = client.send(net::HttpRequest{"GET", std::move(address), {}, nullptr}, sink);
  auto answer = co_await std::move(sending);
  if (sink.failure) co_return tl::unexpected(*sink.failure);
  if (!answer)
    co_return tl::unexpected(DownloadFailure{DownloadFailure::Kind::other, what + " did not come: " + answer.error().text});
  if (answer->body_failure)
    co_return tl::unexpected(DownloadFailure{DownloadFailure::Kind::other, what + " broke off: " + answer->body_failure->text});
  co_return tl::expected<void, DownloadFailure>{};
}

// Below the bundle folder as a server reads it: no "." or ".." part, written
// plainly or percent-encoded, that would lead elsewhere.
bool in_bundle_folder(std::string_view path) {
  if (!path.starts_with(bundle_folder)) return false;
  const std::string lowered = url::ascii_lower(path);
  if (lowered.find("%2e") != std::string::npos || lowered.find("%2f") != std::string::npos) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

Result<SelfUpdater> SelfUpdater::make(UpdaterInputs inputs) {
  if (!inputs.site.net) return tl::unexpected(std::string("the updater has no way to the website"));
  auto key = read_public_key(inputs.public_key);
  if (!key) return tl::unexpected(key.error());
  return SelfUpdater(std::move(inputs), *key);
}

boost::asio::awaitable<Result<std::optional<Release>>> SelfUpdater::check() const {
  MemorySink sink(inputs_.limits.max_signature_bytes * 4, "latest.json");
  const auto client = client_for(inputs_);
  auto fetching = fetch_into(client, manifest_address(inputs_.site.origin), sink, "latest.json");
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return tl::unexpected(fetched.error().text);
  co_return read_release(sink.bytes_, inputs_.running);
}

boost::asio::awaitable<Result<SignatureFile>> SelfUpdater::fetch_signature(const Release& release) const {
  MemorySink sink(inputs_.limits.max_signature_bytes, "the signature");
  const auto client = client_for(inputs_);
  auto fetching = fetch_into(client, release.address + ".minisig", sink, "the signature");
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return tl::unexpected(fetched.error().text);
  auto signature = read_signature(sink.bytes_);
  if (!signature) co_return tl::unexpected(signature.error());
  if (auto comment = check_trusted_comment(*signature, key_); !comment) co_return tl::unexpected(comment.error());
  if (auto named = check_signed_release(*signature, release.version, release.address); !named)
    co_return tl::unexpected(named.error());
  co_return SignatureFile{std::move(sink.bytes_), std::move(*signature)};
}

boost::asio::awaitable<tl::expected<std::string, DownloadFailure>> SelfUpdater::download(
    const Release& release, const MinisignSignature& signature, runtime::Clock& clock, ChunkObserver on_chunk) const {
  const auto started = clock.now();
  BundleSink sink(inputs_.limits.max_bytes, clock, started + inputs_.limits.total, std::move(on_chunk));
  const auto client = client_for(inputs_);
  auto fetching = fetch_into(client, release.address, sink, "the setup");
  auto fetched = co_await std::move(fetching);
  if (!fetched) {
    // curl's own limit on the whole request ends a peer that sends nothing.
    if (fetched.error().kind == DownloadFailure::Kind::other && clock.now() - started >= inputs_.limits.total)
      co_return tl::unexpected(DownloadFailure{DownloadFailure::Kind::too_long, "the download took longer than 30 minutes"});
    co_return tl::unexpected(fetched.error());
  }
  if (auto verified = verify(sink.bytes_, signature, key_); !verified)
    co_return tl::unexpected(DownloadFailure{DownloadFailure::Kind::other, verified.error()});
  co_return std::move(sink.bytes_);
}

Result<> check_release(const Release& release, const std::string& offered, const UpdaterInputs& inputs) {
  auto parsed = url::parse_url(release.address);
  if (!is_website_url(release.address, inputs.site.origin) || !parsed || !in_bundle_folder(parsed->path))
    return tl::unexpected("latest.json names a setup outside our installer folder: " + release.address);
  if (release.version != offered)
    return tl::unexpected("latest.json offers Tessaril " + release.version + ", not the offered " + offered);
  if (!is_newer(release.version, inputs.running))
    return tl::unexpected("latest.json offers Tessaril " + release.version + ", which is not newer than " +
                          inputs.running);
  return {};
}

Result<> check_signed_version(const MinisignSignature& signature, const std::string& version) {
  auto named = signed_version(signature.trusted_comment);
  if (!named) return tl::unexpected(named.error());
  if (*named != version) return tl::unexpected("the signature names Tessaril " + *named + ", not " + version);
  return {};
}

Result<> check_signed_release(const MinisignSignature& signature, const std::string& version,
                              const std::string& address) {
  if (auto named = check_signed_version(signature, version); !named) return named;
  auto file = signed_file(signature.trusted_comment);
  if (!file) return tl::unexpected(file.error());
  auto parsed = url::parse_url(address);
  const std::string path = parsed ? parsed->path : std::string();
  const std::string served = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (*file != served) return tl::unexpected("the signature is for " + *file + ", not for " + served);
  if (const auto ours = bundle_file_name(version); *file != ours)
    return tl::unexpected("the signature is for " + *file + ", not for this computer's " + ours);
  return {};
}

}  // namespace tessaril::update
