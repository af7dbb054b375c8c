#pragma once
// Update bundles and signatures made by the tests: a .tar.gz written entry by
// entry (the bad ones too: "..", absolute paths, links out, devices), and a
// throw-away minisign key pair made by the minisign tool, which signs them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaril::test {

struct BundleEntry {
  enum class Kind { file, folder, link, hard_link, device, fifo };
  Kind kind = Kind::file;
  std::string name;
  std::string data;        // a file's bytes; a link's target
  unsigned mode = 0755;
  std::int64_t size = -1;  // the size the header announces; -1: that of `data`
};

BundleEntry file_entry(std::string name, std::string data, unsigned mode = 0644);
BundleEntry folder_entry(std::string name);
BundleEntry link_entry(std::string name, std::string target);

// A .tar.gz (pax) of the entries, in order.
std::string make_bundle(const std::vector<BundleEntry>& entries);
// A bundle of a program install folder: bin/tessaril-desktop (a script that
// prints `version`), share/doc/readme and a link lib/current -> ../bin.
std::string program_bundle(const std::string& version);

class TestSigner {
 public:
  explicit TestSigner(const std::filesystem::path& folder);  // makes a new key pair there
  const std::string& public_key() const { return public_key_; }  // Base64 of the key file, as the build takes it
  // The .minisig of `bytes` with this trusted comment.
  std::string sign(const std::string& bytes, const std::string& trusted_comment) const;
  // With the comment that names the version and this computer's bundle file
  // of it, as scripts/bundle.sh signs releases.
  std::string sign_version(const std::string& bytes, const std::string& version) const;

 private:
  std::filesystem::path folder_;
  std::string public_key_;
};

}  // namespace tessaril::test
