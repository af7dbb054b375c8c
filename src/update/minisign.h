#pragma once
// minisign signatures, checked here with libsodium: Ed25519 over the
// BLAKE2b-512 digest of the signed file (minisign's prehashed form), and a
// second signature over the first one and its trusted comment, so the
// comment (which names the version) cannot be changed either.
#include "runtime/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril::update {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};         // over the file's BLAKE2b-512 digest
  std::string trusted_comment;                       // what follows "trusted comment: "
  std::array<unsigned char, 64> global_signature{};  // over the signature and the trusted comment
};

// A public key given as the Base64 form of its whole two-line key file (as
// the build setting holds it), or as the file's text itself.
runtime::Result<MinisignKey> read_public_key(std::string_view text);

// The text of a .minisig file: four lines (untrusted comment, signature,
// trusted comment, global signature).
runtime::Result<MinisignSignature> read_signature(std::string_view text);

// The key that made the signature, and the global signature over its trusted
// comment: checkable before the file itself is at hand.
runtime::Result<> check_trusted_comment(const MinisignSignature& signature, const MinisignKey& key);

// The whole check: the key, the trusted comment, and the file's own signature.
runtime::Result<> verify(std::string_view file, const MinisignSignature& signature, const MinisignKey& key);

// The version a trusted comment names: its one "version:{v}" field (fields
// are separated by white space); none, or two of them, is an error.
runtime::Result<std::string> signed_version(std::string_view trusted_comment);

// The bundle's file name a trusted comment names: its one "file:{name}"
// field; none, or two of them, is an error.
runtime::Result<std::string> signed_file(std::string_view trusted_comment);

}  // namespace tessaril::update
