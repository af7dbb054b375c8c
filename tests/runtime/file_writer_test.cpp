#include "runtime/file_writer.h"
#include "runtime/time_text.h"
#include "app/folders.h"
#include "support/env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>
#include <map>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace tessaril;

namespace {

// A record whose old and new forms differ in every byte and in length.
const std::string old_record(5000, 'o');
const std::string new_record(9000, 'n');

// The writer we ship, and a plain truncate-and-write, as two ways to save.
using Save = std::function<void(const fs::path&, const std::string&, std::function<void(files::SaveStep)>)>;

void safe_save(const fs::path& p, const std::string& bytes, std::function<void(files::SaveStep)> hook) {
  files::FileWriter w(p);
  w.set_step_hook(std::move(hook));
  (void)w.save(bytes);
}

void plain_save(const fs::path& p, const std::string& bytes, std::function<void(files::SaveStep)> hook) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  hook(files::SaveStep::opened);
  // Written in two halves, as any large write may be.
  (void)!::write(fd, bytes.data(), bytes.size() / 2);
  hook(files::SaveStep::written);
  (void)!::write(fd, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
  ::fsync(fd);
  hook(files::SaveStep::flushed);
  ::close(fd);
  hook(files::SaveStep::renamed);
}

// Saves the new record in a child that is killed right after `step`; returns
// whether the file then holds the complete old or the complete new record.
bool survives_crash_after(const Save& save, files::SaveStep step, const fs::path& p) {
  { files::FileWriter w(p); EXPECT_TRUE(w.save(old_record)); }
  pid_t pid = ::fork();
  if (pid == 0) {
    save(p, new_record, [step](files::SaveStep s) {
      if (s == step) ::_exit(9);
    });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto now = files::read_file(p);
  return now && (*now == old_record || *now == new_record);
}

}  // namespace

TEST(FileWriter, ACrashAtAnyStepLeavesTheOldOrTheNewRecordWhole) {
  test::TempDir dir("crash");
  for (auto step : {files::SaveStep::opened, files::SaveStep::written, files::SaveStep::flushed,
                    files::SaveStep::renamed}) {
    EXPECT_TRUE(survives_crash_after(safe_save, step, dir / "state.json")) << static_cast<int>(step);
  }
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST(FileWriter, TheSameCrashBreaksAPlainTruncateAndWrite) {
  // Shows what the crash test catches: an in-place write loses the record.
  test::TempDir dir("plain");
  EXPECT_FALSE(survives_crash_after(plain_save, files::SaveStep::opened, dir / "state.json"));
  EXPECT_FALSE(survives_crash_after(plain_save, files::SaveStep::written, dir / "state.json"));
}

TEST(FileWriter, CreatesTheFolderAndSkipsAnOlderCopy) {
  test::TempDir dir("seq");
  files::FileWriter w(dir / "deeper" / "window.json");
  EXPECT_EQ(w.save("two", 2).value(), files::SaveOutcome::written);
  EXPECT_EQ(w.save("one", 1).value(), files::SaveOutcome::skipped_older);
  EXPECT_EQ(files::read_file(dir / "deeper" / "window.json"), "two");
  EXPECT_FALSE(fs::exists(dir / "deeper" / "window.json.tmp"));
  EXPECT_EQ(w.save("three", 3).value(), files::SaveOutcome::written);
  EXPECT_EQ(files::read_file(dir / "deeper" / "window.json"), "three");
}

TEST(FileWriter, ConcurrentSavesNeverMixAndTheNewestCopyWins) {
  test::TempDir dir("race");
  files::FileWriter w(dir / "settings.json");
  std::atomic<std::uint64_t> seq{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const auto n = ++seq;  // the copy is taken (and numbered) before the write
        std::string body(1000 + (n % 7) * 500, static_cast<char>('a' + t));
        body = std::to_string(n) + ":" + body;
        ASSERT_TRUE(w.save(body, n));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto final_text = files::read_file(dir / "settings.json").value();
  EXPECT_EQ(final_text.substr(0, final_text.find(':')), std::to_string(seq.load()));
  const char fill = final_text.back();
  EXPECT_EQ(final_text.find_first_not_of(fill, final_text.find(':') + 1), std::string::npos);
}

TEST(FileWriter, AFailedSaveSaysWhy) {
  test::TempDir dir("fail");
  { std::ofstream blocker(dir / "not-a-folder"); }
  files::FileWriter w(dir / "not-a-folder" / "state.json");
  auto r = w.save("x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not create"), std::string::npos) << r.error();
}

TEST(ReadFile, OnlyARegularFileOfBoundedSizeIsRead) {
  test::TempDir dir("read");
  const auto limit = files::max_read_bytes;
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& folder)> make;
    std::optional<std::size_t> size;  // none: unreadable
  };
  const std::vector<Case> cases{
      {"a small file", [](const fs::path& d) { test::put_file(d / "f", "{}"); return d / "f"; }, 2},
      {"empty", [](const fs::path& d) { test::put_file(d / "f", ""); return d / "f"; }, 0},
      {"exactly the limit", [&](const fs::path& d) { test::put_file(d / "f", std::string(limit, ' ')); return d / "f"; },
       limit},
      {"one byte more", [&](const fs::path& d) { test::put_file(d / "f", std::string(limit + 1, ' ')); return d / "f"; },
       std::nullopt},
      {"a link to a regular file",
       [](const fs::path& d) { test::put_file(d / "t", "abc"); fs::create_symlink(d / "t", d / "f"); return d / "f"; }, 3},
      {"a named pipe nobody writes to", [](const fs::path& d) { ::mkfifo((d / "f").c_str(), 0600); return d / "f"; },
       std::nullopt},
      {"a link to /dev/zero", [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "f"); return d / "f"; },
       std::nullopt},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / "f"); return d / "f"; }, std::nullopt},
      {"missing", [](const fs::path& d) { return d / "f"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir / c.name;
    fs::create_directories(folder);
    const auto text = files::read_file(c.make(folder));
    EXPECT_EQ(text ? std::optional<std::size_t>(text->size()) : std::nullopt, c.size);
  }
}

TEST(TimeText, Rfc3339InUtcToTheWholeSecond) {
  EXPECT_EQ(timefmt::rfc3339_utc_ms(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(timefmt::rfc3339_utc_ms(1'765'842'000'999), "2025-12-15T23:40:00Z");
  EXPECT_EQ(timefmt::rfc3339_utc_ms(-1), "1969-12-31T23:59:59Z");
  struct Case { const char* text; std::optional<std::int64_t> ms; } cases[] = {
      {"2025-12-15T23:40:00Z", 1'765'842'000'000},
      {"2025-12-15T23:40:00.250Z", 1'765'842'000'250},
      {"2025-12-16T00:40:00+01:00", 1'765'842'000'000},
      {"2025-12-15t23:40:00z", 1'765'842'000'000},
      {"2025-12-15T23:40:00", std::nullopt},
      {"2025-02-30T00:00:00Z", std::nullopt},
      {"2025-12-15T23:40:00Z junk", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = timefmt::parse_rfc3339(c.text);
    EXPECT_EQ(t ? std::optional(timefmt::unix_ms(*t)) : std::nullopt, c.ms) << c.text;
  }
}

TEST(AppFolders, FollowTheXdgVariablesAndFallBackToHome) {
  using test::env_of;
  auto f = app::app_folders("com.tessaril.desktop",
                            env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_RUNTIME_DIR", "/run/u"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->roaming, "/c/com.tessaril.desktop");
  EXPECT_EQ(f->local, "/h/.local/share/com.tessaril.desktop");
  EXPECT_EQ(f->logs, "/h/.local/share/com.tessaril.desktop/logs");
  EXPECT_EQ(f->runtime, "/run/u/com.tessaril.desktop");
  auto g = app::app_folders("id", env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", "relative"}}));
  EXPECT_EQ(g->local, "/h/.local/share/id");
  EXPECT_EQ(g->runtime, "/h/.cache/id/run");
  EXPECT_FALSE(app::app_folders("id", env_of({})));
}
