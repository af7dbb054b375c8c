// The Linux installer in a private install root: which programs count as
// installed, the switch of `current` to a new version, the bundles it
// refuses, what a failed or killed install leaves, and the new version's
// trial: it stays only once it has come up and said so.
#include "platform/linux/bundle_installer.h"
#include "platform/linux/proc_exe.h"
#include "platform/linux/unix_single_instance.h"
#include "platform/linux/update_trial.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/update_bundles.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace tessaril;
namespace fs = std::filesystem;
using platform::linux_install::BundleInstaller;
using platform::linux_install::BundleInstallerOptions;
using platform::linux_install::make_bundle_installer;
using namespace std::chrono_literals;

namespace {

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// root/0.1.32/bin/tessaril-desktop with root/current -> 0.1.32, as a first
// install from a bundle leaves it.
struct Root {
  test::TempDir dir{"install-root"};
  fs::path root = dir / "tessaril";
  fs::path running = root / "0.1.32" / "bin" / "tessaril-desktop";

  Root() {
    fs::create_directories(running.parent_path());
    std::ofstream(running) << "#!/bin/sh\necho 0.1.32\n";
    fs::permissions(running, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory_symlink("0.1.32", root / "current");
    chmod(root.c_str(), 0755);
  }
  std::unique_ptr<BundleInstaller> installer(BundleInstallerOptions options = {}) {
    if (options.program.empty()) options.program = running;
    if (options.running_version.empty()) options.running_version = "0.1.32";
    return make_bundle_installer(std::move(options));
  }
  std::string current() { return fs::read_symlink(root / "current").string(); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The header of a program for another processor than this one.
std::string other_processors_program() {
  std::string elf(64, '\0');
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
#if defined(__aarch64__)
  const std::uint16_t machine = 62;  // x86-64
#else
  const std::uint16_t machine = 183;  // AArch64
#endif
  auto put16 = [&](std::size_t at, std::uint16_t v) { elf[at] = char(v & 0xff), elf[at + 1] = char(v >> 8); };
  put16(16, 2);  // an executable
  put16(18, machine);
  elf[20] = 1;   // version
  elf[24 + 2] = 0x40;  // entry 0x400000
  elf[32] = 64;  // program headers right after
  put16(52, 64);
  put16(54, 56);
  return elf;
}

}  // namespace

TEST(BundleInstaller, OnlyAProgramInAVersionFolderUnderCurrentIsInstalled) {
  Root r;
  EXPECT_TRUE(r.installer()->check_installed());
  EXPECT_EQ(r.installer()->launch_path(), r.root / "current" / "bin" / "tessaril-desktop")
      << "what starts at log-in goes through the link, so it survives updates";

  test::TempDir build("build-folder");
  std::ofstream(build / "tessaril-desktop") << "x";
  EXPECT_EQ(r.installer({build / "tessaril-desktop", "0.1.32"})->launch_path(), build / "tessaril-desktop");
  const auto from_build = r.installer({build / "tessaril-desktop", "0.1.32"})->check_installed();
  ASSERT_FALSE(from_build);
  EXPECT_EQ(from_build.error(), "Tessaril runs from " + build.path().string() + ", not from an install folder of its own");

  EXPECT_FALSE(r.installer({r.running, "0.1.31"})->check_installed()) << "a folder of another version";
  fs::remove(r.root / "current");
  fs::create_directory_symlink("0.1.31", r.root / "current");
  EXPECT_FALSE(r.installer()->check_installed()) << "current names another version";
  fs::remove(r.root / "current");
  fs::create_directory_symlink("0.1.32", r.root / "current");
  chmod(r.root.c_str(), 0777);
  const auto open_to_all = r.installer()->check_installed();
  ASSERT_FALSE(open_to_all);
  EXPECT_EQ(open_to_all.error(),
            "the install folder is not safe to update: " + r.root.string() + " may be written by other users");
}

TEST(BundleInstaller, ANewVersionIsUnpackedCheckedAndSwitchedToAndTheOneBeforeStays) {
  Root r;
  auto installer = r.installer();
  const auto program = installer->install(test::program_bundle("0.1.33"), "0.1.33");
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(*program, r.root / "0.1.33" / "bin" / "tessaril-desktop");
  EXPECT_EQ(r.current(), "0.1.33");
  EXPECT_EQ(read(r.root / "current" / "share" / "doc" / "readme"), "Tessaril 0.1.33\n");
  EXPECT_EQ(fs::read_symlink(r.root / "0.1.33" / "lib" / "current"), "../bin");
  struct stat st {};
  ASSERT_EQ(stat(program->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((r.root / "0.1.33").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "0.1.33", "current", "trial"}))
      << "the old version stays, and the new one is on trial";
  EXPECT_EQ(read(r.root / "trial"), "0.1.32\n0.1.33\n");

  // The next install, run from 0.1.33: 0.1.32 goes, 0.1.33 stays.
  auto next = r.installer({*program, "0.1.33"});
  ASSERT_TRUE(next->install(test::program_bundle("0.1.34"), "0.1.34"));
  EXPECT_EQ(r.current(), "0.1.34");
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.33", "0.1.34", "current", "trial"}));
  EXPECT_EQ(read(r.root / "trial"), "0.1.33\n0.1.34\n");
}

TEST(BundleInstaller, TheLinkIsNeverMissingWhileItIsSwitched) {
  Root r;
  std::atomic<bool> done{false};
  std::atomic<int> looks{0}, missing{0};
  std::thread reader([&] {
    while (!done) {
      struct stat st {};
      if (stat((r.root / "current" / "bin" / "tessaril-desktop").c_str(), &st) != 0) ++missing;
      ++looks;
    }
  });
  auto installer = r.installer();
  for (int i = 0; i < 20; ++i) {
    const std::string version = "0.1." + std::to_string(33 + i);
    auto running = r.installer({r.root / r.current() / "bin" / "tessaril-desktop", r.current()});
    ASSERT_TRUE(running->install(test::program_bundle(version), version));
  }
  done = true;
  reader.join();
  EXPECT_GT(looks.load(), 20);
  EXPECT_EQ(missing.load(), 0);
}

TEST(BundleInstaller, BadBundlesAreRefusedAndLeaveTheRunningVersionAsItWas) {
  using test::BundleEntry;
  const auto program = test::file_entry("bin/tessaril-desktop", "#!/bin/sh\n", 0755);
  struct Case {
    const char* name;
    std::string bundle;
    std::string error;
    BundleInstallerOptions options = {};
  };
  auto big = test::file_entry("big", std::string(3000, 'x'));
  const std::vector<Case> cases{
      {"a parent step", test::make_bundle({program, test::file_entry("../evil", "x")}),
       "the bundle holds a path outside its folder: ../evil"},
      {"a parent step inside", test::make_bundle({program, test::file_entry("bin/../../evil", "x")}),
       "the bundle holds a path outside its folder: bin/../../evil"},
      {"an absolute path", test::make_bundle({program, test::file_entry("/tmp/evil", "x")}),
       "the bundle holds a path outside its folder: /tmp/evil"},
      {"a link out", test::make_bundle({program, test::link_entry("lib/out", "../../..")}),
       "the bundle holds a link that leaves its folder: lib/out"},
      {"an absolute link", test::make_bundle({program, test::link_entry("etc", "/etc")}),
       "the bundle holds a link that leaves its folder: etc"},
      {"a chain of links out",
       test::make_bundle({program, test::link_entry("d1/d2/d3/b", "../../.."),
                          test::link_entry("lib/x", "../d1/d2/d3/b/../../../outside")}),
       "the bundle holds a link that leaves its folder: lib/x"},
      {"a link out by way of a link made after it",
       test::make_bundle({program, test::link_entry("lib/x", "../d/b/../../outside"), test::link_entry("d/b", "..")}),
       "the bundle holds a link that leaves its folder: lib/x"},
      {"a loop of links", test::make_bundle({program, test::link_entry("a", "b"), test::link_entry("b", "a")}),
       "the bundle holds a loop of links: a"},
      {"a write through its link",
       test::make_bundle({program, test::link_entry("share", "bin"), test::file_entry("share/x", "x")}),
       "the bundle writes through its link: share/x"},
      {"a hard link", test::make_bundle({program, BundleEntry{BundleEntry::Kind::hard_link, "copy", "bin/tessaril-desktop"}}),
       "the bundle holds a hard link: copy"},
      {"a device", test::make_bundle({program, BundleEntry{BundleEntry::Kind::device, "null", {}}}),
       "the bundle holds a device or another special file: null"},
      {"a pipe", test::make_bundle({program, BundleEntry{BundleEntry::Kind::fifo, "pipe", {}}}),
       "the bundle holds a device or another special file: pipe"},
      {"the same file twice", test::make_bundle({program, test::file_entry("bin/tessaril-desktop", "again")}),
       "the bundle holds bin/tessaril-desktop twice"},
      {"no program", test::make_bundle({test::file_entry("bin/other", "x", 0755)}),
       "the bundle holds no program bin/tessaril-desktop"},
      {"a program that does not run", test::make_bundle({test::file_entry("bin/tessaril-desktop", "x", 0644)}),
       "the bundle holds no program bin/tessaril-desktop"},
      {"not a .tar.gz", "plain bytes, no archive", "the bundle is not a readable .tar.gz"},
      {"more than it may unpack to", test::make_bundle({program, big, test::file_entry("big2", std::string(3000, 'y'))}),
       "the bundle unpacks to more than 0 MB", BundleInstallerOptions{{}, {}, "tessaril-desktop", 5000}},
      {"too many entries", test::make_bundle({program, big, test::file_entry("a", "a"), test::file_entry("b", "b")}),
       "the bundle holds more than 3 entries", BundleInstallerOptions{{}, {}, "tessaril-desktop", 1 << 20, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root r;
    const auto before = r.names();
    auto installed = r.installer(c.options)->install(c.bundle, "0.1.33");
    // Every row reports on its own: nothing here ends the loop.
    EXPECT_FALSE(installed) << "installed all the same";
    if (!installed) {
      EXPECT_EQ(installed.error().substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(r.current(), "0.1.32");
    EXPECT_EQ(read(r.root / "current" / "bin" / "tessaril-desktop"), "#!/bin/sh\necho 0.1.32\n");
    EXPECT_EQ(r.names(), before) << "nothing of it is left";
    EXPECT_FALSE(fs::exists(r.dir / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
}

TEST(BundleInstaller, TheVersionIsAPlainFolderNameAndNotTheRunningOne) {
  Root r;
  auto installer = r.installer();
  for (const char* bad : {"../0.1.33", "current", ".hidden", "0.1.33/x", ""})
    EXPECT_FALSE(installer->install(test::program_bundle("x"), bad)) << bad;
  EXPECT_EQ(installer->install(test::program_bundle("0.1.32"), "0.1.32"),
            tl::unexpected(std::string("Tessaril 0.1.32 is the version running")));
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "current"}));
}

TEST(BundleInstaller, AnInstallKilledHalfWayLeavesTheOldVersionAndItsLinkWhole) {
  Root r;
  // A bundle large enough that its unpacking takes a moment.
  std::vector<test::BundleEntry> entries{test::file_entry("bin/tessaril-desktop", "#!/bin/sh\n", 0755)};
  for (int i = 0; i < 400; ++i) entries.push_back(test::file_entry("data/" + std::to_string(i), std::string(100'000, char('a' + i % 26))));
  const std::string bundle = test::make_bundle(entries);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto installed = r.installer()->install(bundle, "0.1.33");
    _exit(installed ? 0 : 1);
  }
  // Killed once it has begun to unpack.
  bool began = false;
  for (int i = 0; i < 5000 && !began; ++i) {
    for (const auto& e : fs::directory_iterator(r.root))
      if (e.path().filename().string().starts_with(".incoming-")) began = true;
    if (!began) usleep(1000);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(began) << "the install never began";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the install finished before it was killed";
  EXPECT_EQ(r.current(), "0.1.32");
  EXPECT_EQ(read(r.root / "current" / "bin" / "tessaril-desktop"), "#!/bin/sh\necho 0.1.32\n");

  // The next install clears what the killed one left.
  ASSERT_TRUE(r.installer()->install(test::program_bundle("0.1.33"), "0.1.33"));
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "0.1.33", "current", "trial"}));
}

TEST(BundleInstaller, LinksThatLeadThroughOtherLinksOfTheBundleInstallWhileTheyStayInside) {
  Root r;
  const auto bundle = test::make_bundle(
      {test::file_entry("bin/tessaril-desktop", "#!/bin/sh\necho 0.1.33\n", 0755), test::file_entry("lib/libx.so.1.2", "x"),
       test::link_entry("lib/libx.so.1", "libx.so.1.2"), test::link_entry("lib/libx.so", "libx.so.1"),
       test::link_entry("up/top", ".."), test::link_entry("up/lib", "top/lib/libx.so")});
  const auto installed = r.installer()->install(bundle, "0.1.33");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read(r.root / "current" / "up" / "lib"), "x");
}

TEST(BundleInstaller, ANewProgramThatCannotStartHereIsRefusedBeforeTheSwitch) {
  struct Case {
    const char* name;
    std::string program;
    std::string said;  // in the log line that says why
    BundleInstallerOptions options = {};
  };
  const std::vector<Case> cases{
      {"a script whose interpreter is missing", "#!/nonexistent/interpreter\necho 0.1.33\n", "No such file or directory"},
      {"an executable of another processor", other_processors_program(), "bin/tessaril-desktop"},
      {"a program that exits 1 at once", "#!/bin/sh\necho 0.1.33\necho broken >&2\nexit 1\n", "ended with code 1 (broken)"},
      {"a program killed by a signal", "#!/bin/sh\nkill -9 $$\n", "was ended by signal 9"},
      {"a program that answers another version", "#!/bin/sh\necho 0.1.34\n", "answered \"0.1.34\", not its version 0.1.33"},
      {"a program that answers only a start of its own", "#!/bin/sh\n[ \"$1\" = --update-check ] || echo 0.1.33\n",
       "answered \"\", not its version 0.1.33"},
      {"a program that does not answer in time", "#!/bin/sh\nsleep 30\necho 0.1.33\n", "did not answer within 300 ms",
       BundleInstallerOptions{{}, {}, "tessaril-desktop", 512ull << 20, 20'000, 300ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root r;
    const auto before = r.names();
    test::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    auto installed = r.installer(c.options)->install(test::make_bundle({test::file_entry("bin/tessaril-desktop", c.program, 0755)}), "0.1.33");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a program that hangs is not waited for";
    // Every row reports on its own: nothing here ends the loop.
    EXPECT_FALSE(installed) << "installed all the same";
    if (!installed) {
      EXPECT_EQ(installed.error(), "the new version could not start on this computer");
    }
    EXPECT_TRUE(log.any_contains("the new version could not start on this computer: ")) << "the log says why";
    EXPECT_TRUE(log.any_contains(c.said)) << (log.lines().empty() ? "" : log.lines().back().text);
    EXPECT_EQ(r.current(), "0.1.32");
    EXPECT_EQ(read(r.root / "current" / "bin" / "tessaril-desktop"), "#!/bin/sh\necho 0.1.32\n");
    EXPECT_EQ(r.names(), before) << "the unpacked version is removed";
  }
}

namespace {

// The stand-in for the trial's programs, beside this test program.
fs::path trial_program() { return fs::read_symlink("/proc/self/exe").parent_path() / "tessaril_trial_program"; }

// A root whose running version notes how it was started again, with an
// installer whose trial is watched by the stand-in.
struct TrialRoot : Root {
  fs::path started_again = dir / "started-again";
  TrialRoot() {
    std::ofstream(running) << "#!/bin/sh\n[ \"$1\" = --update-check ] && { echo 0.1.32; exit 0; }\necho \"$@\" > '"
                           << started_again.string() << "'\n";
  }
  std::unique_ptr<BundleInstaller> trial_installer(std::chrono::milliseconds limit) {
    BundleInstallerOptions options;
    options.trial_limit = limit;
    options.watcher = trial_program();
    return installer(std::move(options));
  }
};

// A bundle of 0.1.33 whose program answers the check start and then runs `then`.
std::string trial_bundle(const std::string& then) {
  return test::make_bundle({test::file_entry(
      "bin/tessaril-desktop", "#!/bin/sh\n[ \"$1\" = --update-check ] && { echo 0.1.33; exit 0; }\n" + then, 0755)});
}

struct TrialRun {
  int new_version = -1;  // the wait status of the process that became the new version
  int watcher = -1;      // and of the watcher (the version that ran, when it started again)
  std::chrono::steady_clock::duration took{};
};

// Starts `program` on trial as the version that ran does at the end of its
// event loop, in a child that becomes the new version, handing it what
// `claim` gives there (its single-instance claim); waits for it and for the
// watcher (no child of it: adopted here) to end.
TrialRun run_trial(BundleInstaller& installer, const fs::path& program,
                   const std::function<platform::ExecHandover()>& claim = {}) {
  TrialRun run;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const auto began = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    (void)installer.start_on_trial(program, claim ? claim() : platform::ExecHandover{});
    _exit(3);  // neither started
  }
  for (int ended = 0; ended < 2 && std::chrono::steady_clock::now() - began < 20s;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) {
      usleep(5000);
      continue;
    }
    ++ended;
    (pid == child ? run.new_version : run.watcher) = status;
  }
  run.took = std::chrono::steady_clock::now() - began;
  if (run.new_version < 0) {  // nobody ended it: it goes here
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  return run;
}

std::string status_text(int status) {
  if (status < 0) return "still running";
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exited " + std::to_string(WEXITSTATUS(status));
}

// A trial's watcher waiting, on a thread of its own, for the trial that
// begins as it is made, with the installer's limit, on a clock moved by hand.
struct WatcherOnTheClock {
  runtime::ManualClock clock;
  const runtime::MonoTime started = clock.now();
  platform::linux_install::TrialNews news;
  std::atomic<bool> done{false};
  platform::linux_install::TrialEnd end{};
  std::thread watcher{[this] {
    end = platform::linux_install::await_trial(clock, started, BundleInstallerOptions{}.trial_limit, news);
    done = true;
  }};
  // How the trial ended, once the watcher has decided.
  platform::linux_install::TrialEnd join() {
    watcher.join();
    return end;
  }
  ~WatcherOnTheClock() {
    if (!watcher.joinable()) return;
    news.condition.change([&] { news.ended = true; });
    watcher.join();
  }
};

}  // namespace

TEST(BundleInstaller, ANewVersionThatDoesNotStartAfterTheSwitchGivesWayToTheOneThatRan) {
  TrialRoot r;
  auto installer = r.trial_installer(10s);
  const auto program = installer->install(test::program_bundle("0.1.33"), "0.1.33");
  ASSERT_TRUE(program) << program.error();
  ASSERT_EQ(r.current(), "0.1.33");
  // It answered the check, and then cannot be started after all.
  ASSERT_EQ(chmod(program->c_str(), 0644), 0);

  const auto run = run_trial(*installer, *program);
  EXPECT_EQ(status_text(run.new_version), "exited 0") << "the version that ran took the child's place";
  EXPECT_EQ(status_text(run.watcher), "exited 0") << "the watcher stood down";
  EXPECT_LT(run.took, 5s) << "the watcher did not wait for its limit";
  EXPECT_EQ(read(r.started_again), "--update-failed\n") << "told that the update failed";
  EXPECT_EQ(r.current(), "0.1.32");
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "current"})) << "the version that did not start is gone";
}

TEST(BundleInstaller, ANewVersionThatEndsOrHangsBeforeItHasComeUpGivesWayToTheOneThatRan) {
  struct Case {
    const char* name;
    std::string then;  // what the new program does after the check start
    std::chrono::milliseconds limit;
    std::string new_version;  // how the new version ended
  };
  const std::vector<Case> cases{
      {"it dies by a signal a second later", "sleep 1\nkill -SEGV $$\n", 10s, "ended by signal 11"},
      {"it exits 1", "echo broken >&2\nexit 1\n", 10s, "exited 1"},
      {"it hangs showing nothing", "exec sleep 600\n", 1500ms, "ended by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrialRoot r;
    auto installer = r.trial_installer(c.limit);
    const auto program = installer->install(trial_bundle(c.then), "0.1.33");
    if (!program) {
      ADD_FAILURE() << program.error();
      continue;
    }
    EXPECT_EQ(r.current(), "0.1.33") << "switched before the trial";
    const auto run = run_trial(*installer, *program);
    EXPECT_EQ(status_text(run.new_version), c.new_version);
    EXPECT_EQ(status_text(run.watcher), "exited 0") << "the version that ran started in the watcher's place";
    if (c.limit < 10s) {
      EXPECT_GE(run.took, c.limit) << "ended only at the limit";
    }
    EXPECT_EQ(read(r.started_again), "--update-failed\n") << "the version that ran started again, told that the update failed";
    EXPECT_EQ(r.current(), "0.1.32");
    EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "current"})) << "the new folder and its trial are gone";
  }
}

// A new version that says it has come up stays, also when it first waited
// for the user (a keyring that asks to be unlocked) far longer than the
// trial's limit: that wait was the user's.
TEST(BundleInstaller, ANewVersionThatComesUpAndSaysSoStaysAndTheOneBeforeIsKept) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    std::string waits;  // the stand-in's wait for the user, if any
    std::chrono::milliseconds at_least, below;  // how long the trial took
  };
  const std::vector<Case> cases{
      {"it says so at once", 10s, "", 0ms, 5s},
      {"it waits for the user twice the limit, then says so", 1500ms, "--waits-for-the-user 3000 ", 3s, 8s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrialRoot r;
    auto installer = r.trial_installer(c.limit);
    // It says so, then ends (as at Quit): that end undoes nothing.
    const auto program = installer->install(
        trial_bundle("exec '" + trial_program().string() + "' \"$0\" 0.1.33 " + c.waits + "\"$@\"\n"), "0.1.33");
    if (!program) {
      ADD_FAILURE() << program.error();
      continue;
    }
    const auto run = run_trial(*installer, *program);
    EXPECT_EQ(status_text(run.new_version), "exited 0") << "it said it had come up";
    EXPECT_EQ(status_text(run.watcher), "exited 0");
    EXPECT_GE(run.took, c.at_least);
    EXPECT_LT(run.took, c.below) << "the watcher ended when it heard it";
    EXPECT_FALSE(fs::exists(r.started_again)) << "the version that ran did not start again: " << read(r.started_again);
    EXPECT_EQ(r.current(), "0.1.33");
    EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "0.1.33", "current"}))
        << "the old version stays; the trial is over";
    // A later start of it has nothing to go back from.
    EXPECT_EQ(platform::linux_install::go_back_from_unconfirmed_trial(*program, "0.1.33"), false);
    EXPECT_EQ(r.current(), "0.1.33");
  }
}

TEST(BundleInstaller, AStartThatFindsItsVersionsTrialUnconfirmedGoesBackOnceTheVersionThatRanStarts) {
  struct Case {
    const char* name;
    std::string running;  // the version that ran, as its program is now; empty: as installed
    bool goes_back;
    std::string said;  // in the error, when it does not
  };
  const std::vector<Case> cases{
      {"the version that ran answers its check start", "", true, ""},
      {"it answers another version", "#!/bin/sh\necho 0.1.31\n", false, "not its version 0.1.32"},
      {"it cannot be started", "#!/nonexistent/interpreter\n", false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrialRoot r;
    auto installer = r.trial_installer(10s);
    const auto program = installer->install(test::program_bundle("0.1.33"), "0.1.33");
    ASSERT_TRUE(program) << program.error();
    // While somebody answers for the trial (the install, then its watcher), a
    // start of the new version is a second launch like any other.
    EXPECT_EQ(platform::linux_install::go_back_from_unconfirmed_trial(*program, "0.1.33"), false);
    EXPECT_EQ(r.current(), "0.1.33");
    const auto during = r.names();
    EXPECT_EQ(during, (std::vector<std::string>{"0.1.32", "0.1.33", "current", "trial"}));
    const auto record = read(r.root / "trial");

    // The computer went off during the trial: nobody holds it any more.
    installer.reset();
    if (!c.running.empty()) std::ofstream(r.running) << c.running;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto back = platform::linux_install::go_back_from_unconfirmed_trial(*program, "0.1.33", {}, 2s);
      if (back || back.error().find(c.said) == std::string::npos) _exit(4);
      _exit(3);  // goes on as the new version, told why
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (c.goes_back) {
      EXPECT_EQ(status_text(status), "exited 0") << "the version that ran took the start's place";
      EXPECT_EQ(read(r.started_again), "--update-failed\n") << "told that the update failed";
      // Nothing was undone before it started: it goes back itself, as it starts.
      EXPECT_EQ(r.names(), during);
      const auto back = platform::linux_install::go_back_from_unconfirmed_trial(r.running, "0.1.32");
      ASSERT_TRUE(back) << back.error();
      EXPECT_TRUE(*back);
      EXPECT_EQ(r.current(), "0.1.32");
      EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "current"}));
    } else {
      EXPECT_EQ(status_text(status), "exited 3") << "the new version goes on, told why";
      EXPECT_FALSE(fs::exists(r.started_again));
      EXPECT_EQ(r.current(), "0.1.33");
      EXPECT_EQ(r.names(), during) << "nothing of the new version was undone";
      EXPECT_EQ(read(r.root / "trial"), record) << "the record stays as it was";
    }
  }
}

TEST(BundleInstaller, AStartOfTheVersionThatRanFinishesAGoingBackCutShort) {
  TrialRoot r;
  auto installer = r.trial_installer(10s);
  ASSERT_TRUE(installer->install(test::program_bundle("0.1.33"), "0.1.33"));
  installer.reset();
  // `current` was put back, and then the computer went off.
  fs::remove(r.root / "current");
  fs::create_directory_symlink("0.1.32", r.root / "current");
  const auto back = platform::linux_install::go_back_from_unconfirmed_trial(r.running, "0.1.32");
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back) << "this start tells that the update failed";
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "current"}));
  EXPECT_EQ(platform::linux_install::go_back_from_unconfirmed_trial(r.running, "0.1.32"), false) << "and only once";
}

TEST(BundleInstaller, TheWatcherHearsTheNewVersionWithinTheLimitOnTheClock) {
  using platform::linux_install::TrialEnd;
  enum class News { none, confirmed, stood_down, ended };
  struct Case {
    const char* name;
    std::chrono::milliseconds first, second;  // advanced before the news, and after it
    News news;
    TrialEnd end;
  };
  const std::vector<Case> cases{
      {"it says so just before the limit", 59'999ms, 0ms, News::confirmed, TrialEnd::confirmed},
      {"it ends a second in", 1s, 0ms, News::ended, TrialEnd::ended},
      {"the version that ran could not start it", 0ms, 0ms, News::stood_down, TrialEnd::stood_down},
      {"it says nothing for 60 s", 59'999ms, 1ms, News::none, TrialEnd::timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatcherOnTheClock w;
    while (w.clock.blocked_threads() == 0 && !w.done) std::this_thread::yield();
    w.clock.advance(c.first);
    EXPECT_FALSE(w.done) << "decided before its news";
    w.news.condition.change([&] {
      w.news.confirmed = c.news == News::confirmed;
      w.news.stood_down = c.news == News::stood_down;
      w.news.ended = c.news == News::ended;
    });
    if (c.second.count()) {
      while (w.clock.blocked_threads() == 0 && !w.done) std::this_thread::yield();
      w.clock.advance(c.second);
    }
    EXPECT_EQ(w.join(), c.end);
  }
}

// A wait for the user (a keyring that asks to be unlocked) is not held
// against the new version: the limit is put off by as long as it took, and
// what the version does on its own before and after it still counts.
TEST(BundleInstaller, TheWatchersLimitStandsStillWhileTheNewVersionWaitsForTheUser) {
  using platform::linux_install::TrialEnd;
  using std::chrono::milliseconds;
  constexpr milliseconds while_waiting = -1ms, decided = -2ms;
  struct Step {
    milliseconds after;  // advanced before it
    char news;  // w: it begins waiting for the user, g: it goes on, y: it says so, e: it ends, '.': nothing
    milliseconds limit;  // where the watcher's limit then stands, from the trial's start
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    TrialEnd end;
  };
  const std::vector<Case> cases{
      {"the keyring prompt is answered after 70 s, and it says so 5 s later",
       {{5s, 'w', while_waiting}, {70s, 'g', 130s}, {5s, '.', 130s}, {0ms, 'y', decided}}, TrialEnd::confirmed},
      {"it hangs on its own after the prompt: 55 s more are its own",
       {{5s, 'w', while_waiting}, {70s, 'g', 130s}, {54'999ms, '.', 130s}, {1ms, '.', decided}}, TrialEnd::timed_out},
      {"two prompts of 40 s each",
       {{10s, 'w', while_waiting}, {40s, 'g', 100s}, {10s, 'w', while_waiting}, {40s, 'g', 140s}, {40s, '.', decided}},
       TrialEnd::timed_out},
      {"it waits for the user for ever", {{5s, 'w', while_waiting}, {100h, '.', while_waiting}, {0ms, 'y', decided}},
       TrialEnd::confirmed},
      {"it ends while it waits", {{5s, 'w', while_waiting}, {90s, 'e', decided}}, TrialEnd::ended},
      {"a wait said to end that never began", {{5s, 'g', 60s}, {55s, '.', decided}}, TrialEnd::timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatcherOnTheClock w;
    // Where the watcher's limit stands once it has taken the news in.
    auto limit_is = [&](milliseconds limit) {
      if (limit == decided) return w.done.load();
      const auto deadlines = w.clock.blocked_deadlines();
      if (deadlines.size() != 1) return false;
      if (limit == while_waiting) return deadlines[0] >= w.clock.now() + 1h;
      return deadlines[0] == w.started + limit;
    };
    for (std::size_t i = 0; i < c.steps.size() && !w.done; ++i) {
      const auto& step = c.steps[i];
      w.clock.advance(step.after);
      if (step.news == 'w') w.news.wait_begins(w.clock.now());
      if (step.news == 'g') w.news.wait_ends(w.clock.now());
      if (step.news == 'y') w.news.condition.change([&] { w.news.confirmed = true; });
      if (step.news == 'e') w.news.condition.change([&] { w.news.ended = true; });
      const auto looked = std::chrono::steady_clock::now();
      while (!limit_is(step.limit) && std::chrono::steady_clock::now() - looked < 5s) std::this_thread::yield();
      EXPECT_TRUE(limit_is(step.limit)) << "after step " << i << ": "
                                        << (w.done ? "decided" : "the limit stands elsewhere");
    }
    if (!w.done) w.news.condition.change([&] { w.news.ended = true; });
    EXPECT_EQ(w.join(), c.end);
  }
}

TEST(BundleInstaller, AWatcherThatCannotStartIsSeenAndTheVersionThatRanStartsAgain) {
  TrialRoot r;
  BundleInstallerOptions options;
  options.watcher = r.dir / "no-such-watcher";
  auto installer = r.installer(std::move(options));
  // Unwatched, nobody would take this one back.
  const auto program = installer->install(trial_bundle("exit 1\n"), "0.1.33");
  ASSERT_TRUE(program) << program.error();
  const auto run = run_trial(*installer, *program);
  EXPECT_EQ(status_text(run.new_version), "exited 0") << "the version that ran took the child's place";
  EXPECT_EQ(read(r.started_again), "--update-failed\n") << "told that the update failed";
  EXPECT_EQ(r.current(), "0.1.32");
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "current"}));
}

TEST(BundleInstaller, ANewVersionThatConfirmsStaysAlsoWhenItsWatcherCannotBeTold) {
  TrialRoot r;
  auto installer = r.trial_installer(10s);
  const auto program = installer->install(test::program_bundle("0.1.33"), "0.1.33");
  ASSERT_TRUE(program) << program.error();
  int said[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, said), 0);
  close(said[0]);  // the watcher is gone
  test::LogCapture log;
  const auto confirmed = platform::linux_install::confirm_trial(*program, "0.1.33", said[1]);
  EXPECT_TRUE(confirmed) << "the caller takes the update as done: " << confirmed.error();
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "0.1.33", "current"})) << "its record is gone";
  EXPECT_TRUE(log.any_contains("the trial's watcher was not told that Tessaril 0.1.33 has come up"));
}

TEST(BundleInstaller, NoWayBackRemovesTheFolderOfAVersionThatAProcessRuns) {
  TrialRoot r;
  auto installer = r.trial_installer(10s);
  std::ifstream sleep_program("/bin/sleep", std::ios::binary);
  const std::string sleeper((std::istreambuf_iterator<char>(sleep_program)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(sleeper.empty());
  const auto program = installer->install(
      test::make_bundle({test::file_entry("bin/tessaril-desktop", "#!/bin/sh\necho 0.1.33\n", 0755),
                         test::file_entry("bin/sleeper", sleeper, 0755)}),
      "0.1.33");
  ASSERT_TRUE(program) << program.error();
  installer.reset();
  // A process of the new version runs (a launch that went its own way, say).
  const pid_t running = fork();
  if (running == 0) {
    execl((r.root / "0.1.33" / "bin" / "sleeper").c_str(), "sleeper", "30", nullptr);
    _exit(127);
  }
  for (int i = 0; i < 200 && platform::linux_proc::processes_running_from(r.root / "0.1.33").empty(); ++i) usleep(5000);
  test::LogCapture log;
  fs::remove(r.root / "current");
  fs::create_directory_symlink("0.1.32", r.root / "current");
  const auto back = platform::linux_install::go_back_from_unconfirmed_trial(r.running, "0.1.32");
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back);
  EXPECT_EQ(r.current(), "0.1.32");
  EXPECT_EQ(r.names(), (std::vector<std::string>{"0.1.32", "0.1.33", "current"})) << "its folder stays; the record goes";
  EXPECT_TRUE(log.any_contains("the folder of Tessaril 0.1.33 stays: process " + std::to_string(running) + " runs from it"));
}

TEST(BundleInstaller, TheClaimStaysWithWhicheverVersionRunsAndEveryLaunchIsHandedOver) {
  struct Case {
    const char* name;
    std::string then;  // what the new program does after the check start
    std::string stays;
  };
  const std::vector<Case> cases{
      {"the new version comes up", "exec '" + trial_program().string() + "' \"$0\" 0.1.33 \"$@\"\n", "0.1.33"},
      {"the new version dies a second in", "sleep 1\nkill -SEGV $$\n", "0.1.32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrialRoot r;
    // The version that ran, started again, is an instance like the new one.
    std::ofstream(r.running) << "#!/bin/sh\nexec '" << trial_program().string() << "' \"$0\" 0.1.32 \"$@\"\n";
    const fs::path runtime = r.dir / "run", heard = r.dir / "heard", claimed = r.dir / "claimed";
    setenv("TESSARIL_TRIAL_RUNTIME", runtime.c_str(), 1);
    setenv("TESSARIL_TRIAL_HEARD", heard.c_str(), 1);
    setenv("TESSARIL_TRIAL_MS", "1500", 1);
    auto installer = r.trial_installer(10s);
    const auto program = installer->install(trial_bundle(c.then), "0.1.33");
    ASSERT_TRUE(program) << program.error();

    // Launches every 20 ms, from the moment the version that ran holds the
    // claim until the version that stays has come up (half way through its run).
    std::mutex mutex;
    std::vector<std::string> outcomes;
    std::atomic<bool> stop{false};
    std::thread launcher([&] {
      while (!fs::exists(claimed) && !stop) usleep(2000);
      for (int n = 0; !stop; ++n) {
        if (read(heard).find("half") != std::string::npos) break;
        auto instance = platform::xdg::make_unix_single_instance({runtime});
        auto outcome = instance->claim({{"launch", std::to_string(n)}, "/"}, {});
        std::lock_guard lock(mutex);
        outcomes.push_back(!outcome ? outcome.error()
                                    : *outcome == platform::ClaimOutcome::first ? "first" : "handed over");
        usleep(20'000);
      }
    });
    std::unique_ptr<platform::SingleInstance> old_instance;
    const auto run = run_trial(*installer, *program, [&] {
      old_instance = platform::xdg::make_unix_single_instance({runtime});
      if (auto first = old_instance->claim({{"old"}, "/"}, [&](platform::Launch launch) {
            std::ofstream(heard, std::ios::app) << launch.arguments.back() << "\n";
          });
          !first || *first != platform::ClaimOutcome::first)
        _exit(5);
      std::ofstream{claimed};
      usleep(300'000);  // heard here first
      return old_instance->hold();
    });
    stop = true;
    launcher.join();
    unsetenv("TESSARIL_TRIAL_RUNTIME");
    EXPECT_EQ(status_text(run.new_version), c.stays == "0.1.33" ? "exited 0" : "ended by signal 11");
    EXPECT_EQ(status_text(run.watcher), "exited 0");
    EXPECT_EQ(r.current(), c.stays);
    EXPECT_FALSE(fs::exists(r.root / "trial")) << "no record is left";
    EXPECT_GE(outcomes.size(), 20u);
    const std::string heard_launches = "\n" + read(heard);
    for (std::size_t n = 0; n < outcomes.size(); ++n) {
      EXPECT_EQ(outcomes[n], "handed over") << "launch " << n;
      EXPECT_NE(heard_launches.find("\n" + std::to_string(n) + "\n"), std::string::npos) << "launch " << n << " was not heard";
    }
  }
}
