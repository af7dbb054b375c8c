#pragma once
// The updater itself: it reads the website's manifest for this platform's
// bundle, fetches the bundle's minisign signature from beside it, downloads
// the bundle into memory within fixed limits and checks its signature with
// the program's public key. Every request goes to the website only (its
// redirects too), with a connect limit, a read limit and a limit on the whole.
#include "runtime/clock.h"
#include "runtime/result.h"
#include "update/latest.h"
#include "update/minisign.h"
#include "update/website.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tessaril::update {

struct DownloadLimits {
  std::chrono::seconds connect{10};
  std::chrono::seconds read{30};     // the longest wait for more of an answer
  std::chrono::seconds total{1800};  // the whole download
  std::uint64_t max_bytes = 64ull << 20;
  std::uint64_t max_signature_bytes = 16 << 10;
};

// What the updater is built from: the website, the public key of the
// application's configuration (Base64 of its key file), the running version.
struct UpdaterInputs {
  WebsiteLink site;
  std::string public_key;
  std::string running;
  DownloadLimits limits;
};

// Why a download stopped.
struct DownloadFailure {
  enum class Kind { too_large, too_long, other };
  Kind kind = Kind::other;
  std::string text;
};

// Told of every piece of the bundle as it arrives: the bytes received so far
// and the length the website announced, if any. Runs on the blocking pool.
// A signature file as fetched, and what it says.
struct SignatureFile {
  std::string text;
  MinisignSignature signature;
};

using ChunkObserver = std::function<void(std::uint64_t received, std::optional<std::uint64_t> announced)>;

class SelfUpdater {
 public:
  // Fails with a text when the key cannot be read.
  static runtime::Result<SelfUpdater> make(UpdaterInputs inputs);

  // The release the manifest offers this platform; none when its version does
  // not differ from the running one.
  boost::asio::awaitable<runtime::Result<std::optional<Release>>> check() const;
  // The signature beside the bundle: made with our key, and its trusted
  // comment (checked already, with the key) names the release's version and
  // its bundle file (`check_signed_release`).
  boost::asio::awaitable<runtime::Result<SignatureFile>> fetch_signature(const Release& release) const;
  // The bundle in memory, its signature checked. `clock` times the whole
  // download (the limit curl keeps on its own clock bounds a silent peer).
  boost::asio::awaitable<tl::expected<std::string, DownloadFailure>> download(const Release& release,
                                                                              const MinisignSignature& signature,
                                                                              runtime::Clock& clock,
                                                                              ChunkObserver on_chunk) const;

  const MinisignKey& key() const { return key_; }
  const UpdaterInputs& inputs() const { return inputs_; }

 private:
  SelfUpdater(UpdaterInputs inputs, MinisignKey key) : inputs_(std::move(inputs)), key_(key) {}
  UpdaterInputs inputs_;
  MinisignKey key_;
};

// The checks that hold over the manifest: the bundle lies in our folder on the
// website, it is the offered version, and that version is newer than the
// running one. The text says which failed.
runtime::Result<> check_release(const Release& release, const std::string& offered, const UpdaterInputs& inputs);

// The signature's trusted comment names exactly this version.
runtime::Result<> check_signed_version(const MinisignSignature& signature, const std::string& version);

// The signature's trusted comment names exactly this version, and the bundle
// file it names is the one at `address` (its last path segment) and is this
// platform's bundle of that version: a signed bundle for another processor,
// or another version's, is refused wherever the manifest points.
runtime::Result<> check_signed_release(const MinisignSignature& signature, const std::string& version,
                                       const std::string& address);

}  // namespace tessaril::update
