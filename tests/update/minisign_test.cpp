// Signatures made by the minisign tool with throw-away keys, checked by the
// program's own reading.
#include "update/minisign.h"

#include "build_config.h"
#include "support/temp_dir.h"
#include "support/update_bundles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace tessaril;

namespace {

struct Keys {
  test::TempDir dir{"minisign"};
  test::TestSigner ours{dir / "ours"};
  test::TestSigner theirs{dir / "theirs"};
  update::MinisignKey key = update::read_public_key(ours.public_key()).value();
};

runtime::Result<> check(const std::string& file, const std::string& signature, const update::MinisignKey& key) {
  auto read = update::read_signature(signature);
  if (!read) return tl::unexpected(read.error());
  return update::verify(file, *read, key);
}

// The signature file with its n-th line replaced.
std::string with_line(const std::string& signature, std::size_t n, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < signature.size()) {
    auto end = signature.find('\n', at);
    lines.push_back(signature.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  lines[n] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

TEST(Minisign, AGoodSignatureVerifiesAndEveryChangeIsCaught) {
  Keys k;
  const std::string bundle = "the bundle's bytes";
  const std::string signature = k.ours.sign_version(bundle, "0.1.33");
  ASSERT_TRUE(check(bundle, signature, k.key));
  EXPECT_EQ(update::signed_version(update::read_signature(signature)->trusted_comment),
            runtime::Result<std::string>("0.1.33"));

  EXPECT_EQ(check("the bundle's bytez", signature, k.key), tl::unexpected(std::string("the signature does not verify")));
  EXPECT_EQ(check(bundle, k.theirs.sign_version(bundle, "0.1.33"), k.key),
            tl::unexpected(std::string("the signature was made with another key")));
  // The trusted comment changed by hand: its own signature no longer holds.
  EXPECT_EQ(check(bundle, with_line(signature, 2, "trusted comment: version:0.1.34"), k.key),
            tl::unexpected(std::string("the signature's trusted comment does not verify")));
  // Another key's signature given our key's id.
  auto forged = update::read_signature(k.theirs.sign_version(bundle, "0.1.33")).value();
  forged.key_id = k.key.id;
  EXPECT_FALSE(update::verify(bundle, forged, k.key));
  // The untrusted comment is free.
  EXPECT_TRUE(check(bundle, with_line(signature, 0, "untrusted comment: anything"), k.key));
}

TEST(Minisign, OnlyWellFormedPrehashedSignaturesAndKeysAreRead) {
  Keys k;
  const std::string bundle = "bytes";
  // The legacy form, over the whole file rather than its digest.
  const auto file = k.dir / "legacy";
  std::ofstream(file) << bundle;
  ASSERT_EQ(std::system(("minisign -S -l -s " + (k.dir / "ours" / "key.sec").string() + " -m " + file.string() +
                         " -t version:1.0.0 >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ifstream in(file.string() + ".minisig");
  const std::string legacy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(update::read_signature(legacy), tl::unexpected(std::string("the signature is not a prehashed minisign signature")));

  const std::string good = k.ours.sign_version(bundle, "1.0.0");
  for (const std::string& bad : {std::string(), std::string("untrusted comment: x\n"), with_line(good, 1, "RUQ!!"),
                                 with_line(good, 2, "not a trusted comment"), with_line(good, 3, "short")})
    EXPECT_FALSE(update::read_signature(bad)) << bad;

  EXPECT_TRUE(update::read_public_key(k.ours.public_key()));
  EXPECT_FALSE(update::read_public_key("not base64!"));
  EXPECT_FALSE(update::read_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgK"));  // one line only
}

TEST(Minisign, TheTrustedCommentNamesOneVersionAndOneFile) {
  struct {
    const char* comment;
    runtime::Result<std::string> version;
  } rows[] = {
      {"version:0.1.33 file:tessaril.tar.gz", std::string("0.1.33")},
      {"file:x  version:1.2.3", std::string("1.2.3")},
      {"timestamp:1700000000 file:x", tl::unexpected(std::string("the signature names no version"))},
      {"version:", tl::unexpected(std::string("the signature names no version"))},
      {"version:1.0.0 version:2.0.0", tl::unexpected(std::string("the signature names two versions"))},
      {"myversion:1.0.0", tl::unexpected(std::string("the signature names no version"))},
  };
  for (const auto& row : rows) EXPECT_EQ(update::signed_version(row.comment), row.version) << row.comment;

  struct {
    const char* comment;
    runtime::Result<std::string> file;
  } files[] = {
      {"version:0.1.33 file:tessaril.tar.gz", std::string("tessaril.tar.gz")},
      {"version:0.1.33", tl::unexpected(std::string("the signature names no bundle file"))},
      {"file: version:0.1.33", tl::unexpected(std::string("the signature names no bundle file"))},
      {"file:a.tar.gz file:b.tar.gz", tl::unexpected(std::string("the signature names two bundle files"))},
  };
  for (const auto& row : files) EXPECT_EQ(update::signed_file(row.comment), row.file) << row.comment;
}

TEST(Minisign, TheBuildsKeyIsAMinisignKey) {
  EXPECT_TRUE(update::read_public_key(build::update_public_key));
}
