// Which windows the "Back to your work" card lists, on a double of the
// window manager: the kinds that never count, the call's own windows, the
// product's own programs, the labels and cleaned titles rows show, and how a
// listed window is recognised again.
#include "companion/work_inventory.h"

#include "support/fake_work_windows.h"

#include <gtest/gtest.h>

namespace tessaril::test {
namespace {

using detect::CallApp;
using resume::WorkWindow;

constexpr std::uint32_t own = 4000;

std::vector<std::uint64_t> handles(const std::vector<WorkWindow>& windows) {
  std::vector<std::uint64_t> out;
  for (const auto& w : windows) out.push_back(w.handle);
  return out;
}

TEST(AppLabel, ByStemWithLinuxNamesAndACapitalisedFallback) {
  struct Row {
    const char* program;
    const char* label;
  };
  const Row rows[] = {{"WINWORD.EXE", "Word"},
                      {"ms-teams.exe", "Teams"},
                      {"ApplicationFrameHost.exe", "App"},
                      {"code", "Visual Studio Code"},
                      {".exe", ".exe"},
                      {".EXE", ".EXE"},
                      {"", ""},
                      {"slack.exe", "Slack"},
                      {"SLACK", "Slack"},
                      {"olk.exe", "Outlook"},
                      {"explorer.exe", "File Explorer"},
                      {"teams-for-linux", "Teams"},
                      {"teams-insiders", "Teams"},
                      {"firefox-esr", "Firefox"},
                      {"chrome", "Chrome"},
                      {"msedge", "Edge"},
                      {"gnome-terminal-server", "Gnome-terminal-server"},
                      {"\xC3\x9F" "ig", "SSig"},  // ß upper-cases to two letters
                      {"\xC3\xA9" "diteur", "\xC3\x89" "diteur"}};
  for (const auto& row : rows) EXPECT_EQ(resume::app_label(row.program), row.label) << row.program;
}

TEST(CleanTitle, DropsOnlyATailThatNamesTheProgram) {
  struct Row {
    const char* title;
    const char* program;
    const char* cleaned;
  };
  const Row rows[] = {
      {"Quarterly plan - Excel", "EXCEL.EXE", "Quarterly plan"},
      {"Inbox - Shared - Outlook", "olk.exe", "Inbox - Shared"},
      {"Notes \xE2\x80\x93 Google Chrome", "chrome.exe", "Notes"},
      {"Notes \xE2\x80\x94 Mozilla Firefox", "firefox-esr", "Notes"},
      {"Budget - Final", "winword.exe", "Budget - Final"},
      {" - Word", "winword.exe", "- Word"},
      {"  no separator here  ", "notepad.exe", "no separator here"},
      {"Report - Microsoft\xE2\x80\x8B" "Edge", "msedge.exe", "Report"},
      {"Report - Microsoft Ed\xE2\x80\x8B" "ge", "msedge.exe", "Report"},
      {"Report - Microsoft Edge  ", "msedge", "Report"},
      {"a - b \xE2\x80\x94 c - Visual Studio Code", "code", "a - b \xE2\x80\x94 c"},
      {"Plan - Chrome \xE2\x80\x94 notes", "chrome", "Plan - Chrome \xE2\x80\x94 notes"},  // the last separator decides
      {"~/work - gnome-terminal-server", "gnome-terminal-server", "~/work"},
  };
  for (const auto& row : rows) EXPECT_EQ(resume::clean_title(row.title, row.program), row.cleaned) << row.title;
}

// The listing walks the stack front to back and keeps only windows a user works in.
TEST(ListWindows, KeepsTitledApplicationWindowsOfOtherProcessesInStackingOrder) {
  FakeWorkWindows windows;
  windows.add(1, 10, "chrome", "Docs - Google Chrome");
  windows.add(2, 11, "winword.exe", "Minutes - Word").minimised = true;
  windows.add(3, 10, "chrome", "Mail - Google Chrome");
  windows.add(4, 12, "xfce4-terminal", "Other desk").other_workspace = true;
  windows.add(5, 13, "tool", "A palette").tool = true;
  windows.add(6, 14, "osk", "Keyboard").passive = true;
  windows.add(7, 15, "clock", "Always on top").above = true;
  windows.add(8, 16, "nautilus", "Desktop").desktop = true;
  windows.add(9, 17, "gimp", "Layers").owner = 20;
  auto& standing = windows.add(20, 17, "gimp", "Picture.png - GIMP");
  auto& owned_normal = windows.add(21, 17, "gimp", "Export as");
  owned_normal.owner = 20;
  owned_normal.declared_normal = true;
  windows.add(22, 18, "blank", "   ");
  windows.add(23, 19, "untitled", "");
  windows.add(24, own, "tessaril-desktop", "Back to your work");
  windows.add(25, 0, "", "No process named");
  (void)standing;

  const auto listed = resume::list_windows(windows, own);
  EXPECT_EQ(handles(listed), (std::vector<std::uint64_t>{1, 3, 20, 21, 25}));
  EXPECT_EQ(listed[0], (WorkWindow{"chrome", "Docs - Google Chrome", 1, 10}));
  EXPECT_EQ(listed[4].program, "");  // dropped later by the filter
  // Each process is asked for its program once per listing, and none for process 0.
  EXPECT_EQ(windows.program_asks[10], 1);
  EXPECT_EQ(windows.program_asks[17], 1);
  EXPECT_EQ(windows.program_asks.count(0), 0u);
  EXPECT_EQ(windows.program_asks.count(11), 0u);  // minimised: never looked at
  EXPECT_EQ(windows.program_asks.count(own), 0u);
}

TEST(ListWindows, StopsAtFortyAndTheFilterAtItsCount) {
  FakeWorkWindows windows;
  for (std::uint64_t i = 1; i <= 50; ++i) windows.add(i, static_cast<std::uint32_t>(100 + i), "gedit", "File");
  windows.find(3)->minimised = true;
  const auto listed = resume::list_windows(windows, own);
  ASSERT_EQ(listed.size(), 40u);
  EXPECT_EQ(listed.front().handle, 1u);
  EXPECT_EQ(listed.back().handle, 41u);
  EXPECT_EQ(windows.program_asks.count(142), 0u);
  EXPECT_EQ(handles(resume::work_windows(listed, {}, 6)), (std::vector<std::uint64_t>{1, 2, 4, 5, 6, 7}));
}

TEST(WorkWindows, DropsTheCallsOwnWindowsTheSystemsAndOurOwnPrograms) {
  struct Row {
    const char* program;
    const char* title;
    std::vector<CallApp> apps;
    bool kept;
  };
  const Row rows[] = {
      {"chrome", "Budget - Google Sheets - Google Chrome", {CallApp::teams}, true},
      {"chrome", "Meet - abc-defg-hij - Google Chrome", {CallApp::meet}, false},
      {"chrome", "Meet - abc-defg-hij - Google Chrome", {CallApp::zoom}, true},
      {"Teams.exe", "Chat | Microsoft Teams", {CallApp::teams}, false},
      {"teams-for-linux", "Chat | Microsoft Teams", {CallApp::teams}, false},
      {"zoom", "Zoom Meeting", {CallApp::teams, CallApp::zoom}, false},
      {"zoom", "Zoom Workplace", {CallApp::teams}, true},
      {"slack", "general - Slack", {}, true},
      {"firefox-esr", "Zoom Meeting - Mozilla Firefox", {CallApp::zoom}, false},
      {"tessaril-desktop", "Tessaril", {}, false},
      {"TessarilHelper.exe", "Helper", {}, false},
      {"tessaril", "Just the word", {}, false},
      {"tess", "Shorter", {}, true},
      {"explorer.exe", "Program Manager", {}, false},
      {"EXPLORER.EXE", "Program Manager", {}, false},
      {"explorer.exe", "Downloads", {}, true},
      {"TextInputHost.exe", "Input", {}, false},
      {"gnome-shell", "Activities", {}, false},
      {"WebKitWebProcess", "Page", {}, false},
      {"", "No program", {}, false},
  };
  for (const auto& row : rows) {
    const std::vector<WorkWindow> listed{{row.program, row.title, 1, 2}};
    EXPECT_EQ(resume::work_windows(listed, row.apps, 6).size(), row.kept ? 1u : 0u) << row.program << " " << row.title;
  }
}

TEST(ScanApps, DistinctInTheOrderFirstMet) {
  detect::CallScan scan;
  scan.calls = {{CallApp::zoom, "", {}, {}}, {CallApp::browser, "", std::string("chrome"), {}}};
  scan.mic_apps = {CallApp::teams, CallApp::zoom};
  scan.seen_keys = {{CallApp::meet, std::string("abc-defg-hij")}, {CallApp::teams, {}}};
  EXPECT_EQ(resume::scan_apps(scan),
            (std::vector<CallApp>{CallApp::zoom, CallApp::browser, CallApp::teams, CallApp::meet}));
  EXPECT_TRUE(resume::scan_apps(detect::CallScan{}).empty());
}

TEST(StillOpen, OnlyTheSameHandleProcessAndProgram) {
  FakeWorkWindows windows;
  windows.add(1, 10, "chrome", "Docs - Google Chrome");
  const WorkWindow listed{"chrome", "Docs - Google Chrome", 1, 10};
  EXPECT_EQ(resume::still_open(windows, listed), "Docs - Google Chrome");
  windows.find(1)->title = "Other - Google Chrome";
  windows.find(1)->minimised = true;  // minimised is still open
  EXPECT_EQ(resume::still_open(windows, listed), "Other - Google Chrome");
  windows.find(1)->title = "  ";
  EXPECT_EQ(resume::still_open(windows, listed), "");
  EXPECT_EQ(resume::still_open(windows, WorkWindow{"CHROME", "x", 1, 10}), "");  // ASCII case only

  // The process ended and its id went to another program.
  windows.programs[10] = "gedit";
  EXPECT_EQ(resume::still_open(windows, listed), std::nullopt);
  windows.programs.erase(10);
  EXPECT_EQ(resume::still_open(windows, listed), std::nullopt);
  windows.programs[10] = "chrome";
  // The handle now belongs to another process.
  windows.find(1)->process_id = 11;
  windows.programs[11] = "chrome";
  EXPECT_EQ(resume::still_open(windows, listed), std::nullopt);
  // Closed.
  windows.close(1);
  EXPECT_EQ(resume::still_open(windows, listed), std::nullopt);
}

}  // namespace
}  // namespace tessaril::test
