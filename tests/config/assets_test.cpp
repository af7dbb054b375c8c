#include "config/assets.h"

#include "build_config.h"
#include "support/probe_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tessaril;
using config::assets::embedded;
using config::assets::serve;
using fixtures::probe_assets;

std::string source_file(const fs::path& rel) {
  std::ifstream in(fs::path(build::source_dir) / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* seal_faces[] = {"listening", "surprised", "done", "thinking", "sleepy"};

TEST(EmbeddedAssets, TheProgramSetHoldsExactlyWhatUiHolds) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(build::source_dir) / "ui"))
    if (e.is_regular_file() && !e.path().filename().string().starts_with("."))
      files.insert("/" + fs::relative(e.path(), fs::path(build::source_dir) / "ui").generic_string());
  std::set<std::string> keys;
  for (const auto& a : embedded.table) keys.insert(std::string(a.key));
  EXPECT_EQ(keys, files);
  for (const char* face : seal_faces) EXPECT_TRUE(keys.count(std::string("/seal/") + face + ".png")) << face;
}

// The recorder panel keeps its own copy of the built-in portal address (its
// placeholder and what an empty address field sends); it must be the build's.
TEST(EmbeddedAssets, ThePanelNamesTheBuildsPortalOrigin) {
  auto page = config::assets::get(embedded, "/panel.html");
  ASSERT_TRUE(page);
  const std::string origin = build::portal_origin;
  EXPECT_NE(page->find("var DEFAULT_ORIGIN = '" + origin + "';"), std::string::npos);
  EXPECT_NE(page->find("placeholder=\"" + origin + "\""), std::string::npos);
}

TEST(EmbeddedAssets, PicturesAreServedAsTheirFilesStoredInFourBytesMore) {
  for (const char* face : seal_faces) {
    SCOPED_TRACE(face);
    const std::string key = std::string("/seal/") + face + ".png";
    const auto file = source_file(std::string("ui/seal/") + face + ".png");
    ASSERT_FALSE(file.empty());
    const auto* asset = config::assets::find(embedded, key);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->stored.size(), file.size() + 4);
    auto r = serve(embedded, key);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime_type, "image/png");
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.body, file);
  }
}

TEST(EmbeddedAssets, OnlyAnExactKeyFindsAnAsset) {
  struct Row {
    const char* path;
    int status;
    const char* content_type;
  };
  const Row rows[] = {
      {"/probe.html", 200, "text/html"},
      {"/probe.css", 200, "text/css"},
      {"/watch.js", 200, "text/javascript"},
      {"/seal/done.png", 200, "image/png"},
      {"/", 404, "text/plain"},            // there is no index page
      {"", 404, "text/plain"},
      {"/index.html", 404, "text/plain"},
      {"/Probe.html", 404, "text/plain"},  // keys keep their case
      {"/seal/Done.png", 404, "text/plain"},
      {"/SEAL/done.png", 404, "text/plain"},
      {"probe.html", 404, "text/plain"},    // no leading slash
      {"/probe", 404, "text/plain"},        // no ".html" added
      {"/probe.html/", 404, "text/plain"},  // no trailing slash taken off
      {"/probe.html?x=1", 404, "text/plain"},
      {"/%70robe.html", 404, "text/plain"},  // no percent-decoding
      {"//probe.html", 404, "text/plain"},
      {"/seal/../probe.html", 404, "text/plain"},
      {"/seal", 404, "text/plain"},
      {"/seal/", 404, "text/plain"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto r = serve(probe_assets, row.path);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.mime_type, row.content_type);
    EXPECT_EQ(config::assets::get(probe_assets, row.path).has_value(), row.status == 200);
    if (row.status != 200) {
      EXPECT_TRUE(r.headers.empty());
      EXPECT_FALSE(r.body.empty());  // a short refusal the web view shows in place of the page
    }
  }
}

std::vector<std::uint8_t> brotli(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, AValueThatDoesNotDecompressIsAMissingAsset) {
  const auto good = brotli("p { color: red; }");
  const std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  auto trailing = good;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  const config::assets::Asset table[] = {
      {"/cut.css", "text/css", cut},
      {"/garbage.css", "text/css", garbage},
      {"/good.css", "text/css", good},
      {"/trailing.css", "text/css", trailing},
  };
  const config::assets::AssetSet set{table, {}, {}};
  EXPECT_EQ(serve(set, "/good.css").status, 200);
  for (const char* key : {"/cut.css", "/garbage.css", "/trailing.css"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(config::assets::get(set, key).has_value());
    EXPECT_EQ(serve(set, key).status, 404);
  }
}

// Makes every later attempt of this process to open a file fail.
bool forbid_opening_files() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __NR_open
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 3, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 3, 0),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int serve_everything_without_files() {
  if (!forbid_opening_files()) return 10;
  if (std::ifstream(build::source_dir + std::string("/CMakeLists.txt"))) return 11;  // the lock holds
  int failures = 0;
  for (const auto* set : {&embedded, &probe_assets})
    for (const auto& asset : set->table) {
      auto r = serve(*set, asset.key);
      if (r.status != 200 || r.body.empty()) ++failures;
    }
  return failures;
}

TEST(EmbeddedAssetsDeathTest, EveryAssetIsServedWithoutOpeningAFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(serve_everything_without_files()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
