#include "service/login_start.h"

#include "platform/linux/xdg_autostart.h"
#include "runtime/file_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "support/env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

using namespace tessaril;
namespace fs = std::filesystem;

namespace {

constexpr const char* login_start_target = "tessaril_desktop_lib::login_start";
constexpr const char* written_again = "Start at log-in is on and the desktop held no working autostart entry for it; written again";
constexpr const char* turned_off = "Tessaril is turned off in the desktop's autostart; Start at log-in now reads off";

// A private XDG tree: the user's configuration, two system folders, a folder
// on the search path, and this program's executable in a folder whose name
// needs quoting.
struct XdgTree {
  test::TempDir dir{"login-start"};
  fs::path config_home = dir / "config";
  fs::path system_a = dir / "etc-a";
  fs::path system_b = dir / "etc-b";
  fs::path bin = dir / "bin";
  fs::path program = dir / "my \"apps\" $HOME" / "tessaril-desktop";
  fs::path data = dir / "data";

  XdgTree() {
    fs::create_directories(program.parent_path());
    fs::create_directories(bin);
    test::put_file(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
  }
  fs::path user_entry() const { return config_home / "autostart" / "com.tessaril.desktop.desktop"; }
  fs::path system_entry(const fs::path& root) const { return root / "autostart" / "com.tessaril.desktop.desktop"; }
  void put_entry(const fs::path& path, const std::string& body) const {
    fs::create_directories(path.parent_path());
    test::put_file(path, "[Desktop Entry]\nType=Application\nName=Tessaril\n" + body);
  }
  std::unique_ptr<platform::Autostart> autostart() const {
    return platform::xdg::make_xdg_autostart(
        {config_home, {system_a, system_b}, bin.string(), "com.tessaril.desktop", "Tessaril", program});
  }
  std::string our_exec() const { return platform::xdg::exec_value(program, "--minimized"); }
};

struct SyncRun {
  std::optional<std::string> user_entry;  // the user's entry afterwards, none when absent
  bool launch_at_login = true;           // the setting in memory afterwards
  bool saved_off = false;                // settings.json holds it off
  std::vector<test::CapturedLine> lines;
};

SyncRun run_sync(XdgTree& tree, bool setting = true) {
  app::Settings s;
  s.launch_at_login = setting;
  app::SettingsStore store(tree.data / app::settings::file_name, s);
  test::LogCapture capture;
  auto autostart = tree.autostart();
  login_start::sync(*autostart, store);
  SyncRun run;
  run.user_entry = files::read_file(tree.user_entry());
  run.launch_at_login = store.snapshot().launch_at_login;
  run.saved_off = fs::exists(store.path()) && !app::settings::load_settings(tree.data).launch_at_login;
  run.lines = capture.lines();
  return run;
}

}  // namespace

TEST(LoginStartSync, KeepsTheAutostartEntryInLineWithTheSetting) {
  enum class Expect { nothing, written, setting_off, read_warning };
  struct Row {
    const char* name;
    std::function<void(XdgTree&)> arrange;
    Expect expect;
    platform::AutostartCommand reads_as = platform::AutostartCommand::works;  // for Expect::nothing
  };
  const std::vector<Row> rows = {
      {"entry missing everywhere", [](XdgTree&) {}, Expect::written},
      {"the user's entry starts this program", [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=" + t.our_exec() + "\n"); },
       Expect::nothing},
      {"turned off with Hidden", [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=" + t.our_exec() + "\nHidden=true\n"); },
       Expect::setting_off},
      {"turned off in the desktop's startup list",
       [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=" + t.our_exec() + "\nX-GNOME-Autostart-enabled=false\n"); },
       Expect::setting_off},
      {"program path missing (the program moved)",
       [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=\"" + (t.dir / "gone" / "tessaril-desktop").string() + "\" --minimized\n"); },
       Expect::written},
      {"another program's entry, even one that is gone",
       [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=/nowhere/other-launcher tessaril-desktop --minimized\n"); },
       Expect::nothing, platform::AutostartCommand::another_program},
      {"another program's entry that is there",
       [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=/bin/sh -c tessaril-desktop\n"); }, Expect::nothing,
       platform::AutostartCommand::another_program},
      {"an entry that starts nothing", [](XdgTree& t) { t.put_entry(t.user_entry(), "Comment=no command\n"); }, Expect::written},
      {"broken quoting starts nothing", [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=\"/opt/tessaril-desktop\n"); },
       Expect::written},
      {"a bare name found on the search path",
       [](XdgTree& t) {
         fs::copy_file(t.program, t.bin / "tessaril-desktop");
         t.put_entry(t.user_entry(), "Exec=tessaril-desktop --minimized\n");
       },
       Expect::nothing},
      {"a bare name not on the search path",
       [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=tessaril-desktop --minimized\n"); }, Expect::written},
      {"a folder at the program path does not count",
       [](XdgTree& t) {
         fs::create_directories(t.dir / "dir" / "tessaril-desktop");
         t.put_entry(t.user_entry(), "Exec=" + (t.dir / "dir" / "tessaril-desktop").string() + "\n");
       },
       Expect::written},
      {"only a system entry: it is the one looked at",
       [](XdgTree& t) { t.put_entry(t.system_entry(t.system_b), "Exec=" + t.our_exec() + "\n"); }, Expect::nothing},
      {"the first system folder wins",
       [](XdgTree& t) {
         t.put_entry(t.system_entry(t.system_a), "Exec=" + t.our_exec() + "\nHidden=true\n");
         t.put_entry(t.system_entry(t.system_b), "Exec=" + t.our_exec() + "\n");
       },
       Expect::setting_off},
      {"the user's entry hides the system's",
       [](XdgTree& t) {
         t.put_entry(t.system_entry(t.system_a), "Exec=" + t.our_exec() + "\nHidden=true\n");
         t.put_entry(t.user_entry(), "Exec=" + t.our_exec() + "\n");
       },
       Expect::nothing},
      {"keys outside the entry's group do not count",
       [](XdgTree& t) { t.put_entry(t.user_entry(), "Exec=" + t.our_exec() + "\n[Desktop Action x]\nHidden=true\n"); },
       Expect::nothing},
      {"an entry that cannot be read", [](XdgTree& t) { fs::create_directories(t.user_entry()); }, Expect::read_warning},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    XdgTree tree;
    row.arrange(tree);
    auto before = files::read_file(tree.user_entry());
    auto run = run_sync(tree);

    switch (row.expect) {
      case Expect::nothing:
        EXPECT_TRUE(run.lines.empty());
        EXPECT_EQ(run.user_entry, before);
        EXPECT_TRUE(run.launch_at_login);
        EXPECT_EQ(tree.autostart()->read()->command, row.reads_as);
        break;
      case Expect::written:
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0].target, login_start_target);
        EXPECT_EQ(run.lines[0].level, "info");
        EXPECT_EQ(run.lines[0].text, written_again);
        ASSERT_TRUE(run.user_entry);
        EXPECT_NE(run.user_entry->find("\nExec=" + tree.our_exec() + "\n"), std::string::npos) << *run.user_entry;
        EXPECT_TRUE(run.launch_at_login);
        // What was written is an entry that works.
        EXPECT_EQ(tree.autostart()->read()->command, platform::AutostartCommand::works);
        break;
      case Expect::setting_off:
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0].level, "info");
        EXPECT_EQ(run.lines[0].text, turned_off);
        EXPECT_FALSE(run.launch_at_login);
        EXPECT_TRUE(run.saved_off);
        EXPECT_EQ(run.user_entry, before);
        break;
      case Expect::read_warning:
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0].level, "warning");
        EXPECT_EQ(run.lines[0].text.rfind("Start at log-in: the desktop's autostart entries could not be read: ", 0), 0u)
            << run.lines[0].text;
        EXPECT_TRUE(run.launch_at_login);
        EXPECT_FALSE(run.saved_off);
        break;
    }
  }
}

TEST(LoginStartSync, WithTheSettingOffNothingIsReadOrWritten) {
  XdgTree tree;
  fs::create_directories(tree.user_entry());  // would be a read failure if it were read
  auto run = run_sync(tree, false);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_TRUE(fs::is_directory(tree.user_entry()));
  EXPECT_FALSE(run.launch_at_login);
}

TEST(LoginStartSync, AnEntryThatCannotBeWrittenLeavesTheSettingOn) {
  XdgTree tree;
  fs::create_directories(tree.config_home);
  test::put_file(tree.config_home / "autostart", "a file where the folder should be");
  auto run = run_sync(tree);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].level, "warning");
  EXPECT_EQ(run.lines[0].text.rfind("Start at log-in is on and its entry could not be written again: ", 0), 0u)
      << run.lines[0].text;
  EXPECT_TRUE(run.launch_at_login);
}

TEST(XdgAutostart, DisablingMasksASystemEntryAndEnablingTurnsItBackOn) {
  XdgTree tree;
  tree.put_entry(tree.system_entry(tree.system_a), "Exec=" + tree.our_exec() + "\n");
  auto autostart = tree.autostart();
  ASSERT_TRUE(autostart->enable());
  ASSERT_TRUE(autostart->disable());
  auto off = autostart->read();
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->turned_off);
  ASSERT_TRUE(autostart->enable());
  auto on = autostart->read();
  EXPECT_FALSE(on->turned_off);
  EXPECT_EQ(on->command, platform::AutostartCommand::works);

  // Without a system entry, disabling leaves no entry at all.
  fs::remove_all(tree.system_a);
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(fs::exists(tree.user_entry()));
  EXPECT_EQ(autostart->read()->command, platform::AutostartCommand::missing);
}

TEST(XdgAutostart, ExecQuotingReadsBackThePathItWrote) {
  const std::vector<std::string> paths = {
      "/usr/bin/tessaril-desktop", "/opt/My Apps/tessaril-desktop", "/o/\"q\"/`b`/$x/back\\slash/tessaril-desktop",
      "/o/100%/tessaril-desktop", "/o/tab\there/tessaril-desktop"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform::xdg::exec_program(platform::xdg::exec_value(path, "--minimized")), path);
  }
  struct Row {
    const char* exec;
    std::optional<std::string> program;
  };
  const std::vector<Row> rows = {
      {"tessaril-desktop --minimized", "tessaril-desktop"},
      {"  /usr/bin/x\t%U", "/usr/bin/x"},
      {"\"/opt/a b/x\" --minimized", "/opt/a b/x"},
      {"/opt/a\\sb/x", "/opt/a"},  // \s is a space in the string value, and an unquoted space ends the program
      {"\"/opt/no end", std::nullopt},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exec);
    EXPECT_EQ(platform::xdg::exec_program(row.exec), row.program);
  }
}

TEST(XdgAutostart, OptionsComeFromTheEnvironmentWithTheStandardDefaults) {
  using test::env_of;
  auto o = platform::xdg::xdg_autostart_options("id", "Name", "/p", env_of({{"HOME", "/home/u"}}));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->config_home, "/home/u/.config");
  EXPECT_EQ(o->config_dirs, std::vector<fs::path>{"/etc/xdg"});
  o = platform::xdg::xdg_autostart_options(
      "id", "Name", "/p",
      env_of({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CONFIG_DIRS", "/a::relative:/b"}, {"PATH", "/bin"}}));
  EXPECT_EQ(o->config_home, "/c");
  EXPECT_EQ(o->config_dirs, (std::vector<fs::path>{"/a", "/b"}));
  EXPECT_EQ(o->search_path, "/bin");
  EXPECT_FALSE(platform::xdg::xdg_autostart_options("id", "Name", "/p", env_of({})));
}
