// The runtime folder, which holds the single-instance socket: used only when
// it is private, else the folder under the cache takes its place.
#include "app/folders.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace tessaril;
namespace fs = std::filesystem;

namespace {

app::AppFolders folders_in(const test::TempDir& home) {
  app::AppFolders f;
  f.runtime = home / "run/com.tessaril.desktop";
  f.runtime_fallback = home / "cache/com.tessaril.desktop/run";
  return f;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(RuntimeFolder, OnlyAPrivateFolderOfThisUserIsUsed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& runtime)> prepare;
    bool refused;
    const char* why;  // in the warning
  };
  const bool root = ::geteuid() == 0;
  const std::vector<Case> cases{
      {"missing: made with 0700", [](const fs::path&) {}, false, ""},
      {"already private", [](const fs::path& p) { fs::create_directories(p); ::chmod(p.c_str(), 0700); }, false, ""},
      {"readable by others", [](const fs::path& p) { fs::create_directories(p); ::chmod(p.c_str(), 0755); }, true,
       "is open to other users (mode 0755)"},
      {"writable by the group", [](const fs::path& p) { fs::create_directories(p); ::chmod(p.c_str(), 0770); }, true,
       "is open to other users (mode 0770)"},
      {"a link to a private folder",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path() / "elsewhere");
         ::chmod((p.parent_path() / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(p.parent_path() / "elsewhere", p);
       },
       true, "is not a folder"},
      {"a file", [](const fs::path& p) { fs::create_directories(p.parent_path()); test::put_file(p, "x"); }, true,
       "is not a folder"},
  };
  for (const auto& c : cases) {
    test::TempDir home("runtime-folder");
    const auto f = folders_in(home);
    c.prepare(f.runtime);
    const auto chosen = app::private_runtime_folder(f);
    ASSERT_TRUE(chosen.folder) << c.name;
    if (!c.refused) {
      EXPECT_EQ(*chosen.folder, f.runtime) << c.name;
      EXPECT_TRUE(chosen.warnings.empty()) << c.name;
      EXPECT_EQ(mode_of(f.runtime), 0700u) << c.name;
      continue;
    }
    EXPECT_EQ(*chosen.folder, f.runtime_fallback) << c.name;
    EXPECT_EQ(mode_of(f.runtime_fallback), 0700u) << c.name;
    ASSERT_EQ(chosen.warnings.size(), 1u) << c.name;
    EXPECT_EQ(chosen.warnings[0], "the runtime folder cannot be used: " + f.runtime.string() + " " + c.why +
                                      "; using " + f.runtime_fallback.string() + " instead")
        << c.name;
  }

  if (root) {
    // Another user's folder, private to that user.
    test::TempDir home("runtime-folder");
    const auto f = folders_in(home);
    fs::create_directories(f.runtime);
    ::chmod(f.runtime.c_str(), 0700);
    ASSERT_EQ(::chown(f.runtime.c_str(), 65534, 65534), 0);
    const auto chosen = app::private_runtime_folder(f);
    EXPECT_EQ(chosen.folder, std::optional<fs::path>(f.runtime_fallback));
    ASSERT_EQ(chosen.warnings.size(), 1u);
    EXPECT_NE(chosen.warnings[0].find(f.runtime.string() + " belongs to another user (uid 65534)"), std::string::npos)
        << chosen.warnings[0];
  }
}

TEST(RuntimeFolder, WhenNeitherIsPrivateThereIsNone) {
  test::TempDir home("runtime-folder");
  const auto f = folders_in(home);
  for (const auto& p : {f.runtime, f.runtime_fallback}) {
    fs::create_directories(p);
    ::chmod(p.c_str(), 0777);
  }
  const auto chosen = app::private_runtime_folder(f);
  EXPECT_FALSE(chosen.folder);
  ASSERT_EQ(chosen.warnings.size(), 2u);
  EXPECT_EQ(chosen.warnings[1],
            "the runtime folder cannot be used: " + f.runtime_fallback.string() + " is open to other users (mode 0777)");
}
