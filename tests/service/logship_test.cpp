// Log shipping cycles on files of their own, against the fake service.
#include "app/app_state.h"
#include "client_fixture.h"
#include "runtime/json.h"
#include "runtime/spawn.h"
#include "runtime/thread_role.h"
#include "service/logship/logship.h"
#include "support/temp_dir.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <fstream>
#include <thread>
#include <regex>

namespace tessaril::test {
namespace {

using logship::CycleInput;
using logship::Outcome;
using logship::Place;
using namespace std::chrono_literals;

logship::LogPaths paths_in(const std::filesystem::path& folder, files::FileWriters& writers) {
  std::filesystem::create_directories(folder / "logs");
  return logship::LogPaths(folder / "logs" / "tessaril.log", folder / "logship.json", writers);
}

class Logship : public ClientTest {
 protected:
  Logship() : folder(dir.path()), paths(paths_in(folder, writers)) {
    // The runtime's workers carry every task: a save of logship.json (a
    // flush to the disk) there fails the test, wherever the cycle makes it.
    paths.place_file->set_step_hook([this](files::SaveStep step) {
      if (runtime::on_runtime_worker()) ADD_FAILURE() << "logship.json was saved on a runtime worker";
      if (step != files::SaveStep::renamed) return;
      ++place_saves;
      std::lock_guard lock(saved_on_mutex);
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      saved_on.emplace_back(name);
    });
    shipper.home = "/home/tester";
    shipper.os = "linux 12 (6.1.0-test)";
    service.on("POST", "/v1/desktop/logs", fake::Answer::json(200, "{}"));
  }
  void write_log(const std::string& bytes) { put_file(paths.log, bytes); }
  void append_log(const std::string& bytes) { std::ofstream(paths.log, std::ios::binary | std::ios::app) << bytes; }
  CycleInput signed_in() const { return CycleInput{true, service.origin(), std::string(client_token)}; }
  Outcome cycle(CycleInput in) { return run(shipper.cycle(std::move(in))); }
  Place place() const { return logship::read_place_json(files::read_file(paths.place).value_or("")).value_or(Place{}); }
  std::vector<json::Json> sent() const {
    std::vector<json::Json> out;
    for (const auto& r : service.requests_to("POST", "/v1/desktop/logs")) out.push_back(json::parse_strict(r.body).value());
    return out;
  }
  std::string sent_text(std::size_t i) const { return sent().at(i)["text"].get<std::string>(); }

  TempDir dir{"logship"};
  files::FileWriters writers;
  std::filesystem::path folder;
  logship::LogPaths paths;
  int place_saves = 0;  // read once the cycle that saved has ended
  std::mutex saved_on_mutex;
  std::vector<std::string> saved_on;  // the thread of each save
  logship::Shipper shipper{paths, net, runtime.blocking()};
};

TEST_F(Logship, SendsNewWholeLinesRedactedWithItsRecord) {
  write_log("first line\nmail a@b.cc from /home/tester/x\npartial");
  EXPECT_EQ(cycle(signed_in()), Outcome::sent);

  auto requests = service.requests_to("POST", "/v1/desktop/logs");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(client_token));
  const auto body = json::parse_strict(requests[0].body).value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "install_id", "os", "text"}));
  EXPECT_EQ(body["app_version"], "0.1.32");
  EXPECT_EQ(body["os"], "linux 12 (6.1.0-test)");
  EXPECT_EQ(body["text"], "first line\nmail [email] from [user]/x\n");  // the line still being written waits
  EXPECT_EQ(body["install_id"], place().install_id);
  EXPECT_EQ(place().head, "first line");
  EXPECT_EQ(place().sent_to, 43u);

  append_log(" end\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::sent);
  EXPECT_EQ(sent_text(1), "partial end\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::idle);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Logship, MoreThanOneSendTakesSendsTheMarkerAndTheLinesAfterTheFirstLineFeed) {
  // 64 lines of 106 bytes, then 4096 lines of 96: the read starts 393,216
  // bytes before the end, exactly at a line's start, and that line is still dropped.
  std::string log;
  for (int i = 0; i < 64; ++i) log.append(105, 'a').append(1, '\n');
  for (int i = 0; i < 4096; ++i) {
    const std::string line = fmt::format("line {} ", i);
    log.append(line).append(95 - line.size(), 'b').append(1, '\n');
  }
  ASSERT_EQ(log.size(), 400'000u);
  write_log(log);

  EXPECT_EQ(cycle(signed_in()), Outcome::sent);
  const std::string expected = std::string(logship::marker_line) + log.substr(6784 + 96);
  EXPECT_TRUE(sent_text(0) == expected);
  EXPECT_EQ(place().sent_to, 400'000u);
}

TEST_F(Logship, RefusedAsTooLargeOrUnreadableMovesTheMarkButOtherFailuresDoNot) {
  write_log("one\n");
  service.on_sequence("POST", "/v1/desktop/logs",
                      {fake::Answer::json(413, R"({"detail":"Too large"})"), fake::Answer::json(422, R"({"detail":"Bad"})"),
                       fake::Answer::json(500, R"({"detail":"Down"})")});
  EXPECT_EQ(cycle(signed_in()), Outcome::passed_over);
  EXPECT_EQ(place().sent_to, 4u);

  append_log("two\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::passed_over);
  EXPECT_EQ(place().sent_to, 8u);

  append_log("three\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::failed);
  EXPECT_EQ(place().sent_to, 8u);
  EXPECT_EQ(cycle(signed_in()), Outcome::failed);
  EXPECT_EQ(sent_text(2), "three\n");
  EXPECT_EQ(sent_text(3), "three\n");  // the same lines again

  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::logship", "info",
                            "part of the app's log was refused and passed over: Too large"));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::logship", "info",
                            "part of the app's log was refused and passed over: Bad"));
  EXPECT_EQ(info_lines_with("the app's log was not sent this time: Down"), 1u);
}

TEST_F(Logship, ARepeatedFailureIsLoggedOnceUntilACycleSucceeds) {
  write_log("one\n");
  const std::string note = "the app's log was not sent this time: Down";
  service.on_sequence("POST", "/v1/desktop/logs",
                      {fake::Answer::json(503, R"({"detail":"Down"})"), fake::Answer::json(503, R"({"detail":"Down"})"),
                       fake::Answer::json(503, R"({"detail":"Down"})"), fake::Answer::json(200, "{}"),
                       fake::Answer::json(503, R"({"detail":"Down"})")});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cycle(signed_in()), Outcome::failed);
  EXPECT_EQ(info_lines_with(note), 1u);
  EXPECT_EQ(cycle(signed_in()), Outcome::sent);
  append_log("two\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::failed);
  EXPECT_EQ(info_lines_with(note), 2u);
}

TEST_F(Logship, OffThenOnNeverSendsLinesCompletedWhileOff) {
  write_log("before\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::sent);
  append_log("while off\n");
  EXPECT_EQ(cycle(CycleInput{false, service.origin(), std::nullopt}), Outcome::skipped_to_end);
  append_log("also off, ");
  logship::skip_to_end(paths);  // the settings change that turns it on
  append_log("still being written\nafter\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::sent);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent_text(1), "also off, still being written\nafter\n");
}

TEST_F(Logship, TheMarkIsOnlyEverTheEndOfAWholeLineAndIsWrittenOnlyOnAChange) {
  write_log("head\n" + std::string(70'000, 'x'));  // the last 64 KiB hold no line feed
  logship::skip_to_end(paths);
  EXPECT_EQ(place().sent_to, 5u);
  const int saves = place_saves;
  logship::skip_to_end(paths);
  EXPECT_EQ(place_saves, saves);

  write_log(std::string(70'000, 'y'));  // no line feed at all
  logship::skip_to_end(paths);
  EXPECT_EQ(place().sent_to, 0u);

  write_log("a\nb\n");
  logship::skip_to_end(paths);
  EXPECT_EQ(place().sent_to, 4u);
  EXPECT_EQ(place().head, "a");
}

TEST(LogshipPlace, EverySaveOfLogshipJsonGoesThroughTheProgramsOneWriter) {
  TempDir home("logship-writers");
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home.path().string();
    return std::nullopt;
  };
  files::FileWriters writers;
  // The task's paths and the settings command's, each resolved on its own.
  auto task_paths = logship::paths(writers, env);
  auto command_paths = logship::paths(writers, env);
  ASSERT_TRUE(task_paths && command_paths);
  EXPECT_EQ(task_paths->place_file.get(), command_paths->place_file.get());

  LogCapture logs;
  std::filesystem::create_directories(task_paths->log.parent_path());
  put_file(task_paths->log, "head\nline\n");
  std::atomic<bool> stop{false};
  std::atomic<int> unreadable{0};
  std::vector<std::thread> savers;
  savers.emplace_back([&] {
    for (std::uint64_t i = 0; i < 300; ++i) logship::save_place(Place{"task-id", "head", i}, *task_paths);
  });
  savers.emplace_back([&] {
    for (std::uint64_t i = 0; i < 300; ++i) logship::save_place(Place{"command-id", "head", i}, *command_paths);
  });
  savers.emplace_back([&] {
    for (int i = 0; i < 300; ++i) logship::skip_to_end(*command_paths);
  });
  std::thread reader([&] {
    while (!stop) {
      auto text = files::read_file(task_paths->place);
      if (text && !logship::read_place_json(*text)) ++unreadable;
    }
  });
  for (auto& t : savers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(unreadable.load(), 0) << "a save that was neither copy was seen";
  EXPECT_FALSE(logs.any_contains("where the log was last sent up to was not kept")) << "two saves raced for the file";
}

// The log is read, and logship.json loaded and saved, on the blocking pool:
// the fresh install id's save comes from the reading, then the mark's after
// a send, then the mark's of a cycle while sending is off.
TEST_F(Logship, EveryFileStepOfACycleRunsOnTheBlockingPool) {
  write_log("one\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::sent);
  append_log("two\n");
  EXPECT_EQ(cycle(CycleInput{false, service.origin(), std::string(client_token)}), Outcome::skipped_to_end);
  EXPECT_EQ(place().sent_to, 8u);
  std::lock_guard lock(saved_on_mutex);
  EXPECT_EQ(saved_on, (std::vector<std::string>{"tessaril-pool", "tessaril-pool", "tessaril-pool"}));
}

TEST_F(Logship, NothingIsSentWhileSignedOutOrWithoutWholeLines) {
  write_log("no line feed yet");
  EXPECT_EQ(cycle(CycleInput{true, service.origin(), std::nullopt}), Outcome::signed_out);
  EXPECT_EQ(cycle(CycleInput{true, service.origin(), std::string(" \t")}), Outcome::signed_out);
  EXPECT_FALSE(std::filesystem::exists(paths.place));
  EXPECT_EQ(cycle(signed_in()), Outcome::idle);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(place().sent_to, 0u);  // a new install id was saved, nothing else moved
  EXPECT_EQ(place_saves, 1);
}

TEST_F(Logship, ANewLogFileIsReadFromItsStart) {
  write_log("old head\nold line\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::sent);
  write_log("new head\n");
  EXPECT_EQ(cycle(signed_in()), Outcome::sent);
  EXPECT_EQ(sent_text(1), "new head\n");
}

TEST_F(Logship, BadInstallIdsAreReplacedAtOnce) {
  const std::regex id_form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  for (const std::string& bad : {std::string(65, 'a'), std::string("has_underscore"), std::string("")}) {
    put_file(paths.place, logship::place_json(Place{bad, "h", 7}));
    Place loaded = logship::load_place(paths);
    EXPECT_TRUE(std::regex_match(loaded.install_id, id_form)) << loaded.install_id;
    EXPECT_EQ(place(), (Place{loaded.install_id, "", 0}));
  }
  put_file(paths.place, R"({"install_id":"abc-1","head":"h","sent_to":7,"other":1})");
  EXPECT_EQ(logship::load_place(paths), (Place{"abc-1", "h", 7}));
  for (const char* unreadable : {R"({"install_id":"abc-1","sent_to":-1})", R"({"install_id":"abc-1"} x)",
                                 R"({"install_id":"abc-1","install_id":"abc-2"})", "[]"})
    EXPECT_FALSE(logship::read_place_json(unreadable)) << unreadable;
  EXPECT_NE(logship::new_install_id(), logship::new_install_id());
}

TEST_F(Logship, TheTaskWaitsAMinuteThenTenMinutesAfterEachCycle) {
  app::AppStateInit init;
  init.data_folder = folder;
  init.settings.send_logs = false;  // each cycle only moves the mark
  auto state = app::make_app_state(std::move(init));
  write_log("a\n");
  std::vector<std::uint64_t> marks;
  clock.on_wait([&](std::size_t index, std::chrono::milliseconds) {
    marks.push_back(place().sent_to);
    if (index == 1) append_log("b\n");
  });
  clock.hold_waits_from(2);
  runtime::spawn(runtime.executor(), logship::run(state, paths, net, runtime.blocking()));
  for (int i = 0; i < 1000 && clock.held_waits() == 0; ++i) std::this_thread::sleep_for(2ms);
  clock.drop_held_waits();  // ends the task, which never returns by itself

  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{60s, 600s, 600s}));
  EXPECT_EQ(marks, (std::vector<std::uint64_t>{0, 2, 4}));  // nothing before the first minute, a cycle after each wait
}

TEST(LogshipText, SendLimit) {
  const std::string marker(logship::marker_line);
  EXPECT_EQ(marker.size(), 93u);
  EXPECT_EQ(logship::fit_to_send_limit("a\n", false), "a\n");
  EXPECT_EQ(logship::fit_to_send_limit("a\n", true), marker + "a\n");

  const std::string exact(600'000, 'x');
  EXPECT_TRUE(logship::fit_to_send_limit(exact, false) == exact);

  // Too long: a tail, begun after a line feed.
  const std::string rest = std::string(599'800, 'q') + "\n" + std::string(50, 'r') + "\n";
  auto tail = logship::fit_to_send_limit(std::string(200, 'p') + "\n" + rest, false);
  EXPECT_TRUE(tail == marker + rest);
  // No line feed before the last byte: the tail begins where the room does.
  auto plain = logship::fit_to_send_limit(std::string(600'100, 's') + "\n", false);
  EXPECT_EQ(plain.size(), 600'000u);

  // A cut text of 599,908 bytes or more is cut again.
  std::string big = std::string(599'907, 'r') + "\n";
  auto cut = logship::fit_to_send_limit(big, true);
  EXPECT_LE(cut.size(), 600'000u);
  EXPECT_TRUE(cut.starts_with(marker));

  // The tail never begins inside a character.
  std::string wide;
  while (wide.size() < 600'010) wide += "\xC3\xA9";
  auto clipped = logship::fit_to_send_limit(wide, false);
  EXPECT_LE(clipped.size(), 600'000u);
  EXPECT_EQ(clipped.substr(marker.size(), 2), "\xC3\xA9");
}

TEST(LogshipText, HeadAndSystemText) {
  EXPECT_EQ(logship::head_of("first\r\r\nsecond"), "first");
  EXPECT_EQ(logship::head_of("caf\xE9 line"), "caf\xEF\xBF\xBD line");
  EXPECT_EQ(logship::os_text("12", "6.1.0-18-amd64"), "linux 12 (6.1.0-18-amd64)");
  EXPECT_EQ(logship::os_text("24.04", std::string(80, 'k')), "linux 24.04 (" + std::string(47, 'k'));
  EXPECT_EQ(logship::os_release_version_id("NAME=\"Debian\"\nVERSION_ID=\"12\"\n"), "12");
  EXPECT_EQ(logship::os_release_version_id("VERSION_ID='3.19.1'"), "3.19.1");
  EXPECT_EQ(logship::os_release_version_id("VERSION_ID=40"), "40");
  EXPECT_EQ(logship::os_release_version_id("NAME=Arch"), "");
  EXPECT_TRUE(logship::system_os_text().starts_with("linux "));
}

}  // namespace
}  // namespace tessaril::test
