// The build step that packs the pages: what it stores and what it refuses.
#include "config/assets.h"

#include "build_config.h"
#include "support/probe_assets.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tessaril;
using fixtures::probe_assets;

std::string as_text(const std::optional<std::string>& bytes) { return bytes.value_or("<none>"); }

TEST(PackAssets, PagesAreStoredWithThePlaceholderOnEveryStyleElementAndNowhereElse) {
  const std::string placeholder = "nonce=\"tessaril-style-nonce-placeholder\"";
  struct Row {
    const char* key;
    int style_elements;
  };
  for (const Row& row : {Row{"/probe.html", 1}, Row{"/quiet.html", 2}, Row{"/refusals.html", 1}}) {
    SCOPED_TRACE(row.key);
    std::string page = as_text(config::assets::get(probe_assets, row.key));
    int placeholders = 0, styles = 0;
    for (auto at = page.find("tessaril-style-nonce-placeholder"); at != std::string::npos;
         at = page.find("tessaril-style-nonce-placeholder", at + 1))
      ++placeholders;
    for (auto at = page.find("<style " + placeholder + ">"); at != std::string::npos;
         at = page.find("<style " + placeholder + ">", at + 1))
      ++styles;
    EXPECT_EQ(placeholders, row.style_elements);
    EXPECT_EQ(styles, row.style_elements);
    EXPECT_EQ(page.find("<script nonce"), std::string::npos);
  }
}

TEST(PackAssets, PageTableHasAnEntryForEveryPageAndFileListHoldsTheScriptFiles) {
  // Inline scripts: probe.html and refusals.html one each; quiet.html and
  // seals.html none (an empty list, not a missing entry).
  struct Row {
    const char* key;
    std::size_t inline_scripts;
  };
  const Row rows[] = {{"/probe.html", 1}, {"/quiet.html", 0}, {"/refusals.html", 1}, {"/seals.html", 0}};
  ASSERT_EQ(probe_assets.pages.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(probe_assets.pages[i].key, rows[i].key);
    EXPECT_EQ(probe_assets.pages[i].inline_scripts.size(), rows[i].inline_scripts) << rows[i].key;
    for (auto hash : probe_assets.pages[i].inline_scripts) EXPECT_EQ(hash.size(), 53u);
  }
  EXPECT_EQ(probe_assets.script_files.size(), 1u);  // watch.js
}

struct PackRun {
  int exit_code;
  std::string output;
};

PackRun pack(const fs::path& dir, const std::string& extra_root = "") {
  const fs::path out = dir / "out.cpp";
  const std::string cmd = fmt::format("{} --out {} --header config/assets.h --namespace x --name y {} {} 2>&1",
                                      TESSARIL_PACK_TOOL, out.string(), (dir / "ui").string(), extra_root);
  PackRun run{-1, {}};
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) run.output += buf;
    int status = pclose(p);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

TEST(PackAssets, RefusesWhatWouldBreakTheNonceAndHashRules) {
  struct Row {
    const char* name;
    const char* file;
    const char* content;
    const char* message;
  };
  const Row rows[] = {
      {"a kind of file no page uses", "notes.txt", "hello", "not a kind of file"},
      {"a style element with its own nonce", "a.html", "<style nonce=\"x\">p{}</style>", "already has a nonce"},
      {"a script element with a nonce", "a.html", "<script nonce=\"x\">1</script>", "already has a nonce"},
      {"the placeholder text elsewhere", "a.js", "var t = 'tessaril-style-nonce-placeholder';", "placeholder"},
      {"a script never closed", "a.html", "<script>let a = 1;", "never closed"},
      {"CR line ends, which the browser would hash as LF", "a.html", "<script>\r\nlet a = 1;\r\n</script>",
       "LF only"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = fs::path(::testing::TempDir()) / ("pack-" + std::string(row.file) + "-" +
                                                            std::to_string(&row - rows));
    fs::remove_all(dir);
    write(dir / "ui" / row.file, row.content);
    PackRun run = pack(dir);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / "out.cpp"));
    fs::remove_all(dir);
  }
}

TEST(PackAssets, RefusesTwoFilesForOneKeyAndAcceptsAWellFormedFolder) {
  const fs::path dir = fs::path(::testing::TempDir()) / "pack-keys";
  fs::remove_all(dir);
  write(dir / "ui" / "a.css", "p{}");
  write(dir / "more" / "a.css", "q{}");
  PackRun clash = pack(dir, (dir / "more").string());
  EXPECT_EQ(clash.exit_code, 1);
  EXPECT_NE(clash.output.find("two files for the key /a.css"), std::string::npos) << clash.output;

  // Dot files (editor and VCS leftovers) are not assets.
  fs::remove_all(dir / "more");
  write(dir / "ui" / ".gitkeep", "");
  write(dir / "ui" / "p.html", "<!DOCTYPE html>\n<style>p{}</style>\n");
  PackRun ok = pack(dir);
  EXPECT_EQ(ok.exit_code, 0) << ok.output;
  std::ifstream in(dir / "out.cpp");
  std::string generated((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(generated.find("\"/a.css\"sv"), std::string::npos);
  EXPECT_NE(generated.find("\"/p.html\"sv"), std::string::npos);
  EXPECT_EQ(generated.find("gitkeep"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
