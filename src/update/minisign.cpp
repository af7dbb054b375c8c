#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace tessaril::update {
namespace {

using runtime::Result;

// libsodium's start: once done, later calls only say so; safe from any thread.
bool sodium_ready() { return sodium_init() >= 0; }

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a small text file, each without its line break ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

Result<MinisignKey> read_public_key(std::string_view text) {
  std::string file(text);
  if (!text.starts_with(untrusted_prefix)) {
    auto decoded = from_base64(text);
    if (!decoded) return tl::unexpected(std::string("the update key is not Base64"));
    file.assign(decoded->begin(), decoded->end());
  }
  const auto lines = lines_of(file);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
    return tl::unexpected(std::string("the update key is not a minisign public key file"));
  auto bytes = from_base64(lines[1]);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return tl::unexpected(std::string("the update key is not a minisign Ed25519 public key"));
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> read_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return tl::unexpected(std::string("the signature is not a minisign signature file"));
  auto signature = from_base64(lines[1]);
  if (!signature || signature->size() != 74)
    return tl::unexpected(std::string("the signature is not a minisign signature file"));
  // "ED": Ed25519 over the BLAKE2b-512 digest. The legacy "Ed" (over the
  // whole file) is not taken.
  if ((*signature)[0] != 'E' || (*signature)[1] != 'D')
    return tl::unexpected(std::string("the signature is not a prehashed minisign signature"));
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64)
    return tl::unexpected(std::string("the signature's trusted comment is not signed"));
  MinisignSignature out;
  std::copy_n(signature->begin() + 2, 8, out.key_id.begin());
  std::copy_n(signature->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

Result<> check_trusted_comment(const MinisignSignature& signature, const MinisignKey& key) {
  if (!sodium_ready()) return tl::unexpected(std::string("the signature check could not start"));
  if (signature.key_id != key.id) return tl::unexpected(std::string("the signature was made with another key"));
  std::string signed_part(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_part += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0)
    return tl::unexpected(std::string("the signature's trusted comment does not verify"));
  return {};
}

Result<> verify(std::string_view file, const MinisignSignature& signature, const MinisignKey& key) {
  if (auto comment = check_trusted_comment(signature, key); !comment) return comment;
  unsigned char digest[crypto_generichash_BYTES_MAX];
  static_assert(crypto_generichash_BYTES_MAX == 64);
  if (crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                         nullptr, 0) != 0 ||
      crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) != 0)
    return tl::unexpected(std::string("the signature does not verify"));
  return {};
}

namespace {

// The one "{key}{value}" field of a trusted comment (fields are separated by
// white space); `what` names it in the errors.
Result<std::string> one_field(std::string_view comment, std::string_view key, const std::string& what) {
  std::optional<std::string> value;
  std::size_t at = 0;
  while (at < comment.size()) {
    const auto start = comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(comment.find_first_of(" \t", start), comment.size());
    const auto field = comment.substr(start, end - start);
    if (field.starts_with(key)) {
      if (value) return tl::unexpected("the signature names two " + what + "s");
      value = std::string(field.substr(key.size()));
    }
    at = end;
  }
  if (!value || value->empty()) return tl::unexpected("the signature names no " + what);
  return *value;
}

}  // namespace

Result<std::string> signed_version(std::string_view comment) { return one_field(comment, "version:", "version"); }

Result<std::string> signed_file(std::string_view comment) { return one_field(comment, "file:", "bundle file"); }

}  // namespace tessaril::update
