#include "config/permissions.h"

#include "build_config.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace config = tessaril::config;
using config::Caller;
using config::PageKind;

namespace {

// The 43 page commands, in the order the manifest lists them.
const std::vector<std::string> all_commands = {
    "bar_dismiss",     "bar_done",        "bar_expand",       "bar_seal",         "capture_close",
    "capture_get",     "capture_save",    "capture_screen",   "companion_bar",    "desktop_info",
    "download_update", "end_notetaker",   "get_auth_token",   "get_settings",     "get_state",
    "get_theme",       "get_transcript",  "install_update",   "list_microphones", "open_coach",
    "open_log_folder", "open_portal",     "open_recorder",    "open_update",      "portal_ready",
    "probe_calls",     "record_now",      "resume_bring_back", "resume_close",    "resume_fit",
    "resume_get",      "resume_open",     "retry_portal",     "set_auth_token",   "set_muted",
    "set_panel",       "set_paused",      "set_settings",     "set_theme",        "sign_out",
    "start_recording", "stop_recording",  "update_now"};

// Who may call what, copied by hand from the table of grants: for each key,
// the callers allowed from local pages and from pages of the portal origin.
// A caller is a web view of the main window (portal, status, panel, offline)
// or one of the other windows (bar, capture, resume, coach).
struct Row {
  const char* key;
  const char* local;
  const char* portal;
};
const Row rows[] = {
    {"bar_dismiss", "bar panel status", ""},
    {"bar_done", "bar panel status", ""},
    {"bar_expand", "bar panel status", ""},
    {"bar_seal", "bar panel status", ""},
    {"capture_close", "capture", ""},
    {"capture_get", "capture", ""},
    {"capture_save", "capture", ""},
    {"capture_screen", "bar panel status", ""},
    {"companion_bar", "portal", "portal"},
    {"desktop_info", "bar coach panel status portal", "coach portal"},
    {"download_update", "bar panel status", ""},
    {"end_notetaker", "bar panel status", ""},
    {"get_auth_token", "coach portal", "coach portal"},
    {"get_settings", "bar panel status", ""},
    {"get_state", "bar panel status", ""},
    {"get_theme", "bar resume panel status", ""},
    {"get_transcript", "bar panel status", ""},
    {"install_update", "bar panel status", ""},
    {"list_microphones", "bar panel status", ""},
    {"open_coach", "bar panel status", ""},
    {"open_log_folder", "bar panel status", ""},
    {"open_portal", "bar panel status", ""},
    {"open_recorder", "portal", "portal"},
    {"open_update", "bar panel status", ""},
    {"portal_ready", "portal", "portal"},
    {"probe_calls", "bar panel status", ""},
    {"record_now", "portal", "portal"},
    {"resume_bring_back", "resume", ""},
    {"resume_close", "resume", ""},
    {"resume_fit", "resume", ""},
    {"resume_get", "resume", ""},
    {"resume_open", "resume", ""},
    {"retry_portal", "offline", ""},
    {"set_auth_token", "portal", "portal"},
    {"set_muted", "bar panel status", ""},
    {"set_panel", "bar panel status", ""},
    {"set_paused", "bar panel status", ""},
    {"set_settings", "bar panel status", ""},
    {"set_theme", "portal", "portal"},
    {"sign_out", "bar panel status", ""},
    {"start_recording", "bar panel status", ""},
    {"stop_recording", "bar panel status portal", "portal"},
    {"update_now", "portal", "portal"},
    // The shell's operations the bridge offers: the recorder pages have the
    // shell's default set and the window move; the card may listen and stop.
    {"event:listen", "bar panel resume status", ""},
    {"event:unlisten", "bar panel resume status", ""},
    {"event:emit", "bar panel status", ""},
    {"window:outer_position", "bar panel status", ""},
    {"window:set_position", "bar panel status", ""},
};

struct Site {
  std::string name;  // as the rows name it
  std::string window;
  std::string webview;
};
// The four web views of the main window, and each other window with a web
// view of the same label and with one of another label (a window passes by
// its own label, whatever web view it holds).
const std::vector<Site> sites = {
    {"portal", "main", "portal"},   {"status", "main", "status"},   {"panel", "main", "panel"},
    {"offline", "main", "offline"}, {"bar", "bar", "bar"},          {"capture", "capture", "capture"},
    {"resume", "resume", "resume"}, {"coach", "coach", "coach"},    {"bar", "bar", "bar-view"},
    {"capture", "capture", "x"},    {"resume", "resume", "card"},   {"coach", "coach", "coaching"},
    {"", "main", "unnamed"},        {"", "main", "main"},           {"", "settings", "settings"},
};

std::set<std::string> words(const char* text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

config::PermissionAuthority authority() {
  auto loaded = config::program_permissions();
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : config::PermissionAuthority{};
}

}  // namespace

TEST(PermissionTable, EveryCallerAndKeyAsTheGrantsSay) {
  const auto table = authority().table;
  ASSERT_EQ(std::size(rows), 48u);
  for (const auto& row : rows) {
    const auto local = words(row.local);
    const auto portal = words(row.portal);
    for (const auto& site : sites) {
      for (auto page : {PageKind::local, PageKind::portal, PageKind::other}) {
        const bool want = page == PageKind::local    ? local.count(site.name) > 0
                          : page == PageKind::portal ? portal.count(site.name) > 0
                                                     : false;
        auto got = table.check(row.key, Caller{site.window, site.webview, page});
        EXPECT_EQ(got.has_value(), want)
            << row.key << " from window " << site.window << ", web view " << site.webview << ", page "
            << (page == PageKind::local ? "local" : page == PageKind::portal ? "portal" : "other");
        if (!got) {
          EXPECT_EQ(got.error(), std::string("Command ") + row.key + " not allowed by ACL");
        }
      }
    }
  }
}

TEST(PermissionTable, OnlyTheListedKeysAreGranted) {
  std::vector<std::string> listed;
  for (const auto& row : rows) listed.push_back(row.key);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(authority().table.keys(), listed);
}

TEST(PermissionTable, NamesThatAreNotKeysAreRefused) {
  const auto table = authority().table;
  const Caller strip{"main", "status", PageKind::local};
  for (const char* key : {"GET_STATE", "get_state ", "get_stat", "", "event:emit_to", "window:show",
                          "window:set_size", "notification:show", "opener:open", "updater:check"}) {
    auto got = table.check(key, strip);
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error(), std::string("Command ") + key + " not allowed by ACL");
  }
}

TEST(PermissionManifest, TwoPermissionsForEachOfTheCommandsInByteOrder) {
  const auto auth = authority();
  EXPECT_EQ(auth.commands, all_commands);
  ASSERT_EQ(auth.manifest.size(), 86u);
  std::string previous;
  std::size_t allows = 0;
  for (const auto& [id, permission] : auth.manifest) {
    EXPECT_LT(previous, id);
    previous = id;
    EXPECT_EQ(permission.identifier, id);
    EXPECT_EQ(permission.commands_allowed.size() + permission.commands_denied.size(), 1u) << id;
    if (id.rfind("allow-", 0) == 0) {
      ++allows;
      EXPECT_TRUE(permission.commands_denied.empty());
    }
  }
  EXPECT_EQ(allows, 43u);
  EXPECT_EQ(auth.manifest.begin()->first, "allow-bar-dismiss");
  EXPECT_EQ(auth.manifest.rbegin()->first, "deny-update-now");

  struct Case { const char* command; const char* allow; const char* deny; } cases[] = {
      {"bar_dismiss", "allow-bar-dismiss", "deny-bar-dismiss"},
      {"start_recording", "allow-start-recording", "deny-start-recording"},
      {"resume_bring_back", "allow-resume-bring-back", "deny-resume-bring-back"},
      {"list_microphones", "allow-list-microphones", "deny-list-microphones"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(auth.manifest.count(c.allow)) << c.allow;
    ASSERT_TRUE(auth.manifest.count(c.deny)) << c.deny;
    EXPECT_EQ(auth.manifest.at(c.allow).commands_allowed, std::vector<std::string>{c.command});
    EXPECT_EQ(auth.manifest.at(c.deny).commands_denied, std::vector<std::string>{c.command});
  }
}

TEST(PermissionData, WhatDoesNotFitIsRefused) {
  // A minimal valid file, changed one way per case.
  auto file = [](const std::string& capability, const std::string& shell_permissions = R"({"shell:default":["event:listen"]})") {
    return R"({"commands":["get_state","set_theme"],"shell":{"operations":["event:listen"],"permissions":)" +
           shell_permissions + R"(},"capabilities":[)" + capability + "]}";
  };
  const std::string good = R"({"identifier":"strip","windows":[],"webviews":["status"],"remote":false,"permissions":["allow-get-state","shell:default"]})";
  auto ok = config::load_permissions(file(good));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->table.check("get_state", Caller{"main", "status", PageKind::local}));
  EXPECT_FALSE(ok->table.check("set_theme", Caller{"main", "status", PageKind::local}));

  struct Case { std::string text; const char* error_part; } cases[] = {
      {file(R"({"identifier":"strip","windows":[],"webviews":["status"],"remote":false,"permissions":["allow-get-settings"]})"),
       "no manifest holds the permission \"allow-get-settings\""},
      {file(R"({"identifier":"strip","windows":[],"webviews":["status"],"remote":false,"permissions":["deny-get-state"]})"),
       "nothing is denied"},
      {file(R"({"identifier":"strip","windows":["*"],"webviews":[],"remote":false,"permissions":["allow-get-state"]})"),
       "\"*\" is not a plain label"},
      {file(R"({"identifier":"strip","windows":[],"webviews":["sta?us"],"remote":false,"permissions":["allow-get-state"]})"),
       "not a plain label"},
      {file(R"({"identifier":"strip","windows":[],"webviews":[],"remote":"yes","permissions":[]})"), "\"remote\""},
      {file(good + "," + good), "given twice"},
      {file(good, R"({"shell:default":["window:close"]})"), "not an operation of the shell"},
      {file(good, R"({"default":["event:listen"]})"), "must start with \"shell:\""},
      {R"({"commands":["get_state","get_state"],"shell":{"operations":[],"permissions":{}},"capabilities":[]})", "listed twice"},
      {"{\"commands\":[]}", "shell"},
      {"not json", "not JSON"},
  };
  for (const auto& c : cases) {
    auto got = config::load_permissions(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
  }
}

// The page harness's stand-in bridge checks with permissions/check.mjs from
// the same data file; it must decide every call as the program does.
TEST(PermissionTable, TheStandInBridgeDecidesAsTheProgram) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const auto table = authority().table;
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row.key);
  for (const char* extra : {"GET_STATE", "event:emit_to", "window:show", "nothing"}) keys.push_back(extra);

  std::string queries = "[";
  std::string expected;
  for (const auto& key : keys)
    for (const auto& site : sites)
      for (const char* page : {"local", "portal", "other"}) {
        if (queries.size() > 1) queries += ",";
        queries += R"({"key":")" + key + R"(","window":")" + site.window + R"(","webview":")" + site.webview +
                   R"(","page":")" + page + R"("})";
        const auto kind = std::string(page) == "local" ? PageKind::local
                          : std::string(page) == "portal" ? PageKind::portal
                                                          : PageKind::other;
        expected += table.check(key, Caller{site.window, site.webview, kind}) ? "allowed\n" : "refused\n";
      }
  queries += "]";

  const std::string dir = ::testing::TempDir();
  const std::string query_file = dir + "/permission_queries.json";
  FILE* out = std::fopen(query_file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs(queries.c_str(), out);
  std::fclose(out);
  const std::string script =
      "const m = await import('" + std::string(tessaril::build::source_dir) + "/permissions/check.mjs');"
      "const fs = await import('node:fs');"
      "const t = await m.loadTable();"
      "for (const q of JSON.parse(fs.readFileSync(process.argv[1], 'utf8'))) {"
      "  const r = m.check(t, q.key, q);"
      "  if (r !== null && r !== m.refusalText(q.key)) throw new Error('wrong text ' + r);"
      "  console.log(r === null ? 'allowed' : 'refused');"
      "}";
  const std::string command = "node --input-type=module -e \"" + script + "\" " + query_file;
  FILE* in = popen(command.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string got;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, in)) got.append(buffer, n);
  EXPECT_EQ(pclose(in), 0);
  EXPECT_EQ(got, expected);
}
