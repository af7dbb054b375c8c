#include "app/settings.h"

#include "build_config.h"
#include "runtime/file_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "runtime/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tessaril;
using app::Settings;
using test::put_file;
using test::TempDir;

namespace {

Settings with_fixed_origin(Settings s) {
  s.app_origin = "https://app.tessaril.example";
  return s;
}

}  // namespace

TEST(Settings, DefaultsUseTheBuiltInPortalOrigin) {
  EXPECT_EQ(app::settings::default_settings().app_origin, build::portal_origin);
}

TEST(Settings, FileAndCompactFormsHaveTheirExactBytes) {
  const Settings s = with_fixed_origin(app::settings::default_settings());
  EXPECT_EQ(app::settings::settings_file_text(s),
            "{\n"
            "  \"auto_record\": true,\n"
            "  \"watch\": [\n"
            "    \"teams\",\n"
            "    \"zoom\",\n"
            "    \"meet\",\n"
            "    \"webex\"\n"
            "  ],\n"
            "  \"app_origin\": \"https://app.tessaril.example\",\n"
            "  \"launch_at_login\": false,\n"
            "  \"start_after_seconds\": 3,\n"
            "  \"end_after_seconds\": 15,\n"
            "  \"quiet_end_minutes\": 5,\n"
            "  \"language\": \"\",\n"
            "  \"live_transcript\": true,\n"
            "  \"notify_recording_started\": true,\n"
            "  \"notify_report_ready\": true,\n"
            "  \"shortcut_enabled\": true,\n"
            "  \"microphone\": \"\",\n"
            "  \"exceptions\": [],\n"
            "  \"send_logs\": true,\n"
            "  \"auto_update\": true,\n"
            "  \"notetaker_bar\": true,\n"
            "  \"lobby_audio\": true,\n"
            "  \"live_coaching\": true,\n"
            "  \"resume_work\": false\n"
            "}");
  std::string compact = "prefix:";
  app::settings::write_settings_json(s, compact);
  EXPECT_EQ(compact,
            "prefix:{\"auto_record\":true,\"watch\":[\"teams\",\"zoom\",\"meet\",\"webex\"],"
            "\"app_origin\":\"https://app.tessaril.example\",\"launch_at_login\":false,"
            "\"start_after_seconds\":3,\"end_after_seconds\":15,\"quiet_end_minutes\":5,\"language\":\"\","
            "\"live_transcript\":true,\"notify_recording_started\":true,\"notify_report_ready\":true,"
            "\"shortcut_enabled\":true,\"microphone\":\"\",\"exceptions\":[],\"send_logs\":true,"
            "\"auto_update\":true,\"notetaker_bar\":true,\"lobby_audio\":true,\"live_coaching\":true,"
            "\"resume_work\":false}");
}

TEST(Settings, AListWithTwoEntriesTakesFourLinesAndTextsAreEscaped) {
  Settings s = app::settings::default_settings();
  s.exceptions = {"Weekly \"sync\"", "a\\b\n"};
  const auto text = app::settings::settings_file_text(s);
  EXPECT_NE(text.find("  \"exceptions\": [\n"
                      "    \"Weekly \\\"sync\\\"\",\n"
                      "    \"a\\\\b\\n\"\n"
                      "  ],\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(app::settings::read_settings(text), s);
}

TEST(Settings, KeyNumbersAreExactAndCaseSensitive) {
  EXPECT_EQ(app::settings::settings_field_index("auto_record"), 0u);
  EXPECT_EQ(app::settings::settings_field_index("exceptions"), 13u);
  EXPECT_EQ(app::settings::settings_field_index("resume_work"), 19u);
  EXPECT_EQ(app::settings::settings_field_index("Auto_record"), 20u);
  EXPECT_EQ(app::settings::settings_field_index("theme"), 20u);
  EXPECT_EQ(app::settings::settings_field_index(""), 20u);
}

TEST(Settings, EachFileGivesTheRecordItShould) {
  const Settings defaults = app::settings::default_settings();
  auto changed = [&](auto fn) {
    Settings s = defaults;
    fn(s);
    return s;
  };
  const Settings no_auto = changed([](Settings& s) { s.auto_record = false; });
  struct Case {
    const char* name;
    std::string file;
    Settings expected;
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", defaults},
      {"one key set", R"({"auto_record": false})", no_auto},
      {"every key of a kind", R"({"watch": ["slack"], "start_after_seconds": 0, "language": "de", "resume_work": true})",
       changed([](Settings& s) {
         s.watch = {"slack"};
         s.start_after_seconds = 0;
         s.language = "de";
         s.resume_work = true;
       })},
      {"the largest count", R"({"quiet_end_minutes": 18446744073709551615})",
       changed([](Settings& s) { s.quiet_end_minutes = 18446744073709551615ull; })},
      {"a wrong type", R"({"auto_record": false, "watch": "zoom"})", defaults},
      {"a list holding a number", R"({"auto_record": false, "watch": ["zoom", 1]})", defaults},
      {"a null", R"({"auto_record": false, "watch": null})", defaults},
      {"a negative count", R"({"auto_record": false, "start_after_seconds": -1})", defaults},
      {"a fraction for a count", R"({"auto_record": false, "start_after_seconds": 3.5})", defaults},
      {"a count past 64 bits", R"({"auto_record": false, "start_after_seconds": 18446744073709551616})", defaults},
      {"a key given twice", R"({"auto_record": false, "auto_record": false})", defaults},
      {"trailing text", R"({"auto_record": false} x)", defaults},
      {"a second value", R"({"auto_record": false} {})", defaults},
      {"white space around", " \n{\"auto_record\": false}\n\t", no_auto},
      {"an unknown key", R"({"theme": {"dark": [1, null]}, "auto_record": false})", no_auto},
      {"a key in other letter case", R"({"Auto_record": false})", defaults},
      {"an array", R"([false])", defaults},
      {"not JSON", "auto_record = false", defaults},
      {"not UTF-8", "{\"language\": \"\xff\"}", defaults},
      {"empty file", "", defaults},
  };
  for (const auto& c : cases) {
    TempDir dir("settings-read");
    put_file(dir / "settings.json", c.file);
    EXPECT_EQ(app::settings::load_settings(dir.path()), c.expected) << c.name;
    EXPECT_EQ(files::read_file(dir / "settings.json"), c.file) << c.name << ": the file is left as it was";
  }
}

TEST(Settings, NoFileGivesTheDefaults) {
  TempDir dir("settings-none");
  EXPECT_EQ(app::settings::load_settings(dir.path()), app::settings::default_settings());
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(SettingsStore, ASaveWritesTheCopyAndDropsUnknownKeys) {
  TempDir dir("settings-save");
  put_file(dir / "settings.json", R"({"theme": "dark", "auto_record": false})");
  app::SettingsStore store(dir / "settings.json", app::settings::load_settings(dir.path()));
  auto copy = store.change([](Settings& s) { s.language = "fr"; });
  app::settings::save_settings(store, copy);

  const auto text = files::read_file(dir / "settings.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("theme"), std::string::npos);
  EXPECT_NE(text->back(), '\n');
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
  auto back = app::settings::load_settings(dir.path());
  EXPECT_FALSE(back.auto_record);
  EXPECT_EQ(back.language, "fr");
  EXPECT_EQ(back, store.snapshot());
}

TEST(SettingsStore, AFailedSaveWarnsEachTimeAndTheRecordStays) {
  TempDir dir("settings-fail");
  put_file(dir / "blocker", "a file where the data folder should be");
  const auto path = dir / "blocker" / "settings.json";
  app::SettingsStore store(path, app::settings::default_settings());
  test::LogCapture log;
  for (int i = 0; i < 2; ++i) {
    auto copy = store.change([](Settings& s) { s.auto_record = false; });
    app::settings::save_settings(store, copy);
  }
  int warnings = 0;
  for (const auto& line : log.lines()) {
    if (line.target == "tessaril_desktop_lib::settings" && line.level == "warning" &&
        line.text.rfind("settings not saved to " + path.string() + ": ", 0) == 0)
      ++warnings;
  }
  EXPECT_EQ(warnings, 2);
  EXPECT_FALSE(store.snapshot().auto_record);
}

TEST(SettingsStore, ConcurrentSavesNeverMixAndTheNewestCopyWins) {
  TempDir dir("settings-race");
  const auto path = dir / "settings.json";
  app::SettingsStore store(path, app::settings::default_settings());
  app::settings::save_settings(store, store.copy());

  std::atomic<bool> done{false};
  std::atomic<int> unreadable{0};
  std::thread reader([&] {
    while (!done) {
      auto text = files::read_file(path);
      if (!text || !app::settings::read_settings(*text)) ++unreadable;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Long texts make each save many write calls, so an unsafe writer would show.
        auto copy = store.change([&](Settings& s) {
          s.language = std::to_string(t) + "-" + std::to_string(i);
          s.exceptions.assign(50, std::string(200, static_cast<char>('a' + t)));
        });
        app::settings::save_settings(store, copy);
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(files::read_file(path), app::settings::settings_file_text(store.snapshot()));
}

TEST(Settings, TheChangeEventCarriesTheCompactRecord) {
  struct Events : app::PageEvents {
    std::vector<std::pair<std::string, std::string>> sent;
    void emit_to_all(std::string_view event, std::string payload) override {
      sent.emplace_back(std::string(event), std::move(payload));
    }
  } events;
  Settings s = app::settings::default_settings();
  s.watch = {"slack"};
  app::settings::emit_settings_changed(events, s);
  ASSERT_EQ(events.sent.size(), 1u);
  EXPECT_EQ(events.sent[0].first, "settings-changed");
  EXPECT_EQ(app::settings::read_settings(events.sent[0].second), s);
  EXPECT_EQ(events.sent[0].second.find(' '), std::string::npos);
}
