#include "detect/classify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tessaril;
using detect::CallApp;

namespace {

constexpr std::nullopt_t none = std::nullopt;

TEST(Classify, ProgramNames) {
  struct Row {
    std::string name;
    std::optional<CallApp> app;
  };
  const std::vector<Row> rows = {
      {"Zoom.exe", CallApp::zoom},
      {"CptHost.exe", CallApp::zoom},
      {"ZoomWorkplace", CallApp::zoom},
      {"Teams", CallApp::teams},
      {"MSTeams_8wekyb3d8bbwe", CallApp::teams},
      {"Microsoft.Teams", none},
      {"C:#Program Files#Cisco#CiscoCollabHost.exe", CallApp::webex},
      {"slack.exe", CallApp::slack},
      {"msedgewebview2.exe", CallApp::browser},
      {"search.exe", CallApp::browser},  // "arc" inside another word still counts
      {"Notepad.exe", none},
      // Linux names
      {"zoom", CallApp::zoom},
      {"teams", CallApp::teams},
      {"teams-for-linux", CallApp::teams},
      {"teams-insiders", CallApp::teams},
      {"teams-insiders-old", none},
      {"CiscoCollabHost", CallApp::webex},
      {"slack", CallApp::slack},
      {"chrome", CallApp::browser},
      {"chromium", CallApp::browser},
      {"chromium-browser", CallApp::browser},
      {"msedge", CallApp::browser},
      {"firefox-esr", CallApp::browser},
      {"brave", CallApp::browser},
      {"opera", CallApp::browser},
      {"vivaldi-bin", CallApp::browser},
      {"/opt/google/chrome/chrome", CallApp::browser},
      // decoys
      {"tessaril-desktop", none},
      {"pavucontrol", none},
      {"parecord", none},
      {"arecord", none},
      {"chrome_crashpad_handler", CallApp::browser},  // a browser word: never a sound-only browser though
      {"ZOOM", CallApp::zoom},
      {"Ärger", none},
  };
  for (const auto& r : rows) EXPECT_EQ(detect::app_of_program(r.name), r.app) << r.name;
}

TEST(Classify, WindowTitles) {
  struct Row {
    std::string title;
    std::optional<CallApp> app;
  };
  const std::vector<Row> rows = {
      {"Meet - abc-defg-hij", CallApp::meet},
      {"Meeting notes", none},
      {"Zoom", CallApp::zoom},
      {"zoomed photo", CallApp::zoom},  // starts with "zoom"
      {"Photo zoom", none},
      {"Zoom Meeting", CallApp::zoom},
      {"My Zoom Workplace", CallApp::zoom},
      {"Weekly sync | Microsoft Teams — Mozilla Firefox", CallApp::teams},
      {"Cisco Webex Meetings", CallApp::webex},
      {"https://meet.google.com/landing", CallApp::meet},
      {"Meet - abc-defg-hij - Google Chrome", CallApp::meet},
      {"You left the meeting - Google Chrome", none},
      {"abc-defg-hij", none},  // a code without the word
      {"Slack | general | Acme \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac", none},
      {"New Tab - Google Chrome", none},
      {"MICROSOFT TEAMS", CallApp::teams},
  };
  for (const auto& r : rows) EXPECT_EQ(detect::app_of_window_title(r.title), r.app) << r.title;
}

TEST(Classify, MeetCodes) {
  struct Row {
    std::string text;
    std::optional<std::string> code;
  };
  const std::vector<Row> rows = {
      {"Meet - abc-defg-hij", "abc-defg-hij"},
      {"https://meet.google.com/abc-defg-hij?authuser=0", "abc-defg-hij"},
      {"(ABC-DEFG-HIJ.)", "abc-defg-hij"},
      {"abc-defg-hijk", none},
      {"abc-d\xc3\xa8" "fg-hij", none},
      {"x|abc-defg-hij|y", "abc-defg-hij"},
      {"first abc-defg-hij then xyz-wxyz-xyz", "abc-defg-hij"},
      {"ab-defg-hij", none},
      {"abc--defg-hij", none},
      {"\xe2\x80\x83" "abc-defg-hij" "\xc2\xa0", "abc-defg-hij"},  // Unicode white space around it
      {"-abc-defg-hij-", none},                                     // dashes are not trimmed
      {"", none},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(detect::meet_code_in(r.text), r.code) << r.text;
    EXPECT_EQ(detect::has_meet_code(r.text), r.code.has_value()) << r.text;
  }
}

TEST(Classify, BrowserWords) {
  struct Row {
    std::string name;
    std::optional<std::string> word;
  };
  const std::vector<Row> rows = {
      {"msedge.exe", "msedge"},  // before "edge"
      {"msedgewebview2.exe", "webview"},
      {"chromium", "chromium"},
      {"chrome_crashpad_handler", "chrome"},
      {"firefox-esr", "firefox"},
      {"vivaldi-bin", "vivaldi"},
      {"Safari", "safari"},
      {"zoom", none},
      {"", none},
  };
  for (const auto& r : rows) EXPECT_EQ(detect::browser_word_of(r.name), r.word) << r.name;
}

TEST(Classify, ExceptionKeys) {
  struct Row {
    std::string entry;
    std::optional<std::string> key;
  };
  const std::vector<Row> rows = {
      {"https://zoom.us/j/123", "zoom"},
      {"  https://www.Zoom.us  ", "zoom"},
      {"http://www.example.com", "example"},
      {"meet.google.com", "meet"},
      {"Weekly sync", "weekly sync"},
      {"Weekly.sync today", "weekly.sync today"},  // white space: no cut at the dot
      {"ab", none},
      {"x", none},
      {"  ", none},
      {"ab.com", none},
      {"www.", none},
      {"\xc3\x84\xc3\x84\xc3\x84", "\xc3\xa4\xc3\xa4\xc3\xa4"},  // three characters, six bytes
      {"https://http://x.y", none},
  };
  for (const auto& r : rows) EXPECT_EQ(detect::exception_key(r.entry), r.key) << r.entry;
}

TEST(Classify, LastPathParts) {
  struct Row {
    std::string name, part;
  };
  const std::vector<Row> rows = {
      {"C:#Program Files#Vendor#App#app.exe", "app.exe"},
      {"C:\\Program Files\\x.exe", "x.exe"},
      {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr"},
      {"MSTeams_8wekyb3d8bbwe", "MSTeams_8wekyb3d8bbwe"},
      {"ends/", ""},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(detect::last_path_part(r.name), r.part) << r.name;
}

TEST(Classify, SoundOnlyBrowsersAreTheKnownPrograms) {
  for (std::string name : {"chrome.exe", "CHROME.EXE", "chrome", "firefox-esr", "vivaldi-bin", "chromium-browser"})
    EXPECT_TRUE(detect::is_sound_only_browser(name)) << name;
  for (std::string name : {"search.exe", "chrome_crashpad_handler", "msedgewebview2.exe", "chrome "})
    EXPECT_FALSE(detect::is_sound_only_browser(name)) << name;
}

}  // namespace
