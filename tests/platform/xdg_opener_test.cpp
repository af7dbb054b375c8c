#include "platform/linux/gtk_shell.h"
#include "platform/linux/xdg_opener.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace tessaril;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for the test's length, then puts it back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::optional<std::string> read_when_there(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find('\n') != std::string::npos) return text.str();
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

}  // namespace

// The program is not a child of ours (its parent is not this process), so
// nothing here has to wait to collect it.
TEST(XdgOpener, HandsTheWholeAddressToXdgOpenAsItsOneArgumentAndDoesNotWaitForIt) {
  test::TempDir bin("xdg-open");
  const auto log = bin / "opened.txt";
  test::put_file(bin / "xdg-open",
                 "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$1\" \"$PPID\" > '" + log.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  EnvVar path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());

  platform::xdg::XdgOpener opener;
  const std::string address = "https://elsewhere.example/a b?x=1&y='2';$(touch nope)";
  ASSERT_TRUE(opener.open(address));
  const auto opened = read_when_there(log);
  ASSERT_TRUE(opened);
  const auto parent_at = opened->rfind('|');
  EXPECT_EQ(opened->substr(0, parent_at), "1|" + address);
  EXPECT_NE(opened->substr(parent_at + 1), std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(std::filesystem::exists(bin / "nope"));
}

TEST(XdgOpener, FailsWhenXdgOpenCannotBeStarted) {
  test::TempDir empty("no-xdg-open");
  EnvVar path("PATH", empty.path().c_str());
  platform::xdg::XdgOpener opener;
  auto opened = opener.open("https://elsewhere.example/");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("xdg-open could not be started: ")) << opened.error();
}

TEST(GdkBackend, X11UnlessTheUserChoseOne) {
  {
    EnvVar unset("GDK_BACKEND", nullptr);
    platform::gtk::prefer_x11_backend();
    EXPECT_STREQ(std::getenv("GDK_BACKEND"), "x11");
  }
  {
    EnvVar empty("GDK_BACKEND", "");
    platform::gtk::prefer_x11_backend();
    EXPECT_STREQ(std::getenv("GDK_BACKEND"), "x11");
  }
  {
    EnvVar chosen("GDK_BACKEND", "wayland");
    platform::gtk::prefer_x11_backend();
    EXPECT_STREQ(std::getenv("GDK_BACKEND"), "wayland");
  }
}
