// The service's live transcript: the socket's events, the transcript so far
// read page by page from the fake service, and the task's reconnections and
// ends on a manual clock with scripted sockets.
#include "runtime/task.h"
#include "runtime/watch.h"
#include "service/api/transcript.h"
#include "service/client_fixture.h"
#include "stream/live.h"
#include "support/eventually.h"
#include "support/socket_double.h"
#include "runtime/json.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using live::LiveEvent;
using live::LiveLine;
namespace ev = live::live_event;

TEST(LiveMessages, SocketEventsAndTheirFilters) {
  struct Row {
    const char* text;
    std::optional<LiveEvent> event;
  };
  const Row rows[] = {
      {R"({"event":"chunk_received","data":{"content":"  Hello. ","speaker":" Ana ","chunk_type":"transcript"}})",
       ev::Line{{"Ana", "Hello."}}},
      {R"({"event":"chunk_received","data":{"content":"Hi","chunk_type":3}})", ev::Line{{"", "Hi"}}},
      {R"({"event":"chunk_received","data":{"content":"Hi","chunk_type":null,"speaker":7}})", ev::Line{{"", "Hi"}}},
      {R"({"event":"chunk_received","data":{"content":"Hi","chunk_type":"Transcript"}})", std::nullopt},
      {R"({"event":"chunk_received","data":{"content":"Hi","chunk_type":"summary"}})", std::nullopt},
      {R"({"event":"chunk_received","data":{"content":"   "}})", std::nullopt},
      {R"({"event":"chunk_received","data":{"content":5}})", std::nullopt},
      {R"({"event":"chunk_received","data":"Hi"})", std::nullopt},
      {R"({"event":"chunk_received"})", std::nullopt},
      {R"({"event":"transcript_interim","data":{"text":" so we ","speaker":"Bo"}})", ev::Interim{LiveLine{"Bo", "so we"}}},
      {R"({"event":"transcript_interim","data":{"text":" \u3000 "}})", ev::Interim{std::nullopt}},
      {R"({"event":"transcript_interim","data":{"text":null}})", std::nullopt},
      {R"({"event":"transcript_interim","data":[]})", std::nullopt},
      {R"({"event":"transcript_final","data":{"anything":[1]}})", ev::Interim{std::nullopt}},
      {R"({"event":"transcript_final"})", ev::Interim{std::nullopt}},
      {R"({"event":"something_else","data":{"content":"x"}})", std::nullopt},
      {R"({"event":null})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"event":"chunk_received")", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(live::read_live_message(row.text), row.event) << row.text;
}

std::string rows_json(std::size_t count, std::int64_t first_number = 0, const char* prefix = "line") {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"content":")" + std::string(prefix) + " " + std::to_string(first_number + static_cast<std::int64_t>(i)) +
           R"(","speaker":"S","chunk_type":"transcript","sequence_number":)" +
           std::to_string(first_number + static_cast<std::int64_t>(i)) + "}";
  }
  return out + "]";
}

std::string page_of(const fake::Request& r) {
  auto at = r.query.find("page=");
  return at == std::string::npos ? "" : r.query.substr(at + 5, r.query.find('&', at) - at - 5);
}

class TranscriptSoFar : public ClientTest {
 protected:
  const std::string path = "/v1/meeting-sessions/s-1/chunks";
  // Pages answered by a function of their number.
  void pages(std::function<fake::Answer(int page)> answer) {
    service.on("GET", path, [answer](const fake::Request& r) { return answer(std::stoi(page_of(r))); });
  }
  tl::expected<api::TranscriptSoFar, api::ApiError> read(std::string id = "s-1") {
    return run(api::transcript_so_far(api(), std::move(id)));
  }
};

TEST_F(TranscriptSoFar, PagesAreReadWhileFullAndShortOfTheTotalAndNeverMoreThanTen) {
  struct Row {
    std::size_t rows_per_page;
    const char* total;  // as written in the page, or null when left out
    std::size_t last_page_rows;
    std::size_t pages_read;
    bool complete;
  };
  const Row rows[] = {
      {200, nullptr, 200, 1, true},  // no total: 0, page 1 only
      {200, "450", 50, 3, true},     // a short page ends it
      {200, "400", 200, 2, true},    // the total is reached
      {200, "5000", 200, 10, false}, // ten pages at most: the rest is not read
  };
  for (const auto& row : rows) {
    service.clear_rules();
    service.clear_requests();
    pages([&](int page) {
      const std::size_t n = static_cast<std::size_t>(page) >= row.pages_read ? row.last_page_rows : row.rows_per_page;
      std::string body = R"({"chunks":)" + rows_json(n, (page - 1) * 200);
      if (row.total) body += std::string(R"(,"total":)") + row.total;
      return fake::Answer::json(200, body + "}");
    });
    auto so_far = read();
    ASSERT_TRUE(so_far) << api::describe_error(so_far.error());
    const auto requests = service.requests_to("GET", path);
    EXPECT_EQ(requests.size(), row.pages_read) << (row.total ? row.total : "none");
    EXPECT_EQ(so_far->complete, row.complete);
    EXPECT_EQ(so_far->lines.size(), (row.pages_read - 1) * 200 + row.last_page_rows);
    // Appended in place: g++ 12 takes the join of a short literal's string
    // and a pointer for a copy out of bounds once the units around it inline it.
    std::string bearer = "Bearer ";
    bearer += client_token;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].query, "page=" + std::to_string(i + 1) + "&page_size=200");
      EXPECT_EQ(requests[i].header("Authorization"), bearer);
    }
  }
}

TEST_F(TranscriptSoFar, RowsAreSortedStablyAndFilteredIntoLines) {
  service.on("GET", path, fake::Answer::json(200, R"({"total":7,"chunks":[
      {"content":"five a","sequence_number":5,"speaker":" Ana "},
      {"content":"minus one","sequence_number":-1,"chunk_type":null},
      {"content":"five b","sequence_number":5,"chunk_type":"transcript"},
      {"content":"two","sequence_number":2,"unknown":{"x":1}},
      {"content":"capital","sequence_number":3,"chunk_type":"Transcript"},
      {"content":"   ","sequence_number":4},
      ["  array form  ", "Bo", "transcript", 9]]})"));
  auto so_far = read();
  ASSERT_TRUE(so_far) << api::describe_error(so_far.error());
  EXPECT_EQ(so_far->lines, (std::vector<LiveLine>{{"", "minus one"},
                                                  {"", "two"},
                                                  {"Ana", "five a"},
                                                  {"", "five b"},
                                                  {"Bo", "array form"}}));
}

TEST_F(TranscriptSoFar, AnErrorOnAnyPageDropsWhatWasReadAndABadIdSendsNothing) {
  pages([](int page) {
    if (page == 3) return fake::Answer::json(500, R"({"detail":"broken"})");
    return fake::Answer::json(200, R"({"total":1000,"chunks":)" + rows_json(200) + "}");
  });
  auto failed = read();
  ASSERT_FALSE(failed);
  EXPECT_EQ(service.requests_to("GET", path).size(), 3u);

  service.clear_rules();
  service.on("GET", path, fake::Answer::json(200, R"({"chunks":null})"));
  auto unreadable = read();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(api::describe_error(unreadable.error()).find("unexpected answer from /chunks: chunks is not an array") !=
              std::string::npos)
      << api::describe_error(unreadable.error());

  service.clear_requests();
  EXPECT_FALSE(read("../s-1"));
  EXPECT_TRUE(service.requests().empty());
}

TEST(ChunkReaders, TruncatedDuplicatedNullAndWronglyTypedInputIsRefused) {
  for (const char* bad : {R"({"chunks":[],"chunks":[]})", R"({"chunks":[{"content":null}]})",
                          R"({"chunks":[{"sequence_number":null}]})", R"({"chunks":[{"sequence_number":1.5}]})",
                          R"({"chunks":[{"sequence_number":9223372036854775808}]})", R"({"chunks":[{"chunk_type":3}]})",
                          R"({"chunks":[{"speaker":true}]})", R"({"total":-1})", R"({"total":null})", R"({"total":"3"})",
                          R"({"chunks":[{"content":"a","content":"b"}]})", R"({"chunks":[["a",null,null,1,"extra"]]})",
                          R"([[],1,2])", R"({"chunks":[)", R"({"chunks":[]}x)", "", "null", R"("text")", "[1]"}) {
    EXPECT_FALSE(api::read_chunk_page(bad)) << bad;
  }
  auto ok = api::read_chunk_page(R"({"later":{"deep":[1]},"total":2})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->total, 2u);
  EXPECT_TRUE(ok->chunks.empty());
  auto as_array = api::read_chunk_page(R"([[{"content":"x"}],4])");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->total, 4u);
  EXPECT_EQ(as_array->chunks, (std::vector<api::ChunkRow>{{"x", std::nullopt, std::nullopt, 0}}));
}

// The task, with a manual clock for its waits and scripted sockets; its
// catch-up goes to the fake service.
class LiveTask : public ClientTest {
 protected:
  const std::string path = "/v1/meeting-sessions/s-1/chunks";
  runtime::ManualClock waits;
  ScriptedConnector connector;
  runtime::Watch<bool> stop{false};
  runtime::UnboundedReceiver<LiveEvent> events;
  runtime::TaskHandle task;

  // The task goes before the clock, the connector and the signal it uses.
  void TearDown() override {
    if (!task) return;
    task.abort();
    EXPECT_TRUE(eventually([&] { return task.finished(); }));
  }

  void start() {
    auto [tx, rx] = runtime::make_unbounded_channel<LiveEvent>();
    events = std::move(rx);
    live::LiveTask t{"wss://app.example/ws/meeting/s-1", "tok", api(), "s-1", std::move(tx), stop.subscribe()};
    task = runtime::spawn_with_handle(runtime.executor(), live::run(std::move(t), live::LiveDeps{&waits, connector.connector()}));
  }
  void transcript(std::string rows_json_text) {
    service.clear_rules();
    service.on("GET", path, fake::Answer::json(200, R"({"chunks":)" + rows_json_text + "}"));
  }
  std::optional<LiveEvent> next_event() {
    std::optional<LiveEvent> got;
    eventually([&] { return (got = events.try_receive()).has_value(); });
    return got;
  }
  bool waiting() {  // the task waits on its clock
    return eventually([&] { return waits.pending_waits() == 1; });
  }
  bool ended() {
    return eventually([&] { return task.finished(); });
  }
};

TEST_F(LiveTask, AfterEachOpenTheTranscriptSoFarThenTheSocketsEvents) {
  transcript(R"([{"content":"before","speaker":"Ana","sequence_number":1}])");
  start();
  auto end = connector.open_next();
  EXPECT_EQ(next_event(), LiveEvent(ev::SoFar{{{"Ana", "before"}}}));
  end.say_text(R"({"event":"chunk_received","data":{"content":"now","speaker":"Bo"}})");
  end.say_text(R"({"event":"transcript_interim","data":{"text":"and th"}})");
  end.say_binary("ignored");
  end.say_text(R"({"event":"transcript_final","data":null})");
  EXPECT_EQ(next_event(), LiveEvent(ev::Line{{"Bo", "now"}}));
  EXPECT_EQ(next_event(), LiveEvent(ev::Interim{LiveLine{"", "and th"}}));
  EXPECT_EQ(next_event(), LiveEvent(ev::Interim{std::nullopt}));
  EXPECT_EQ(connector.addresses(), (std::vector<std::string>{"wss://app.example/ws/meeting/s-1"}));
  EXPECT_EQ(connector.tokens(), (std::vector<std::string>{"tok"}));

  // A normal close: back after 500 ms with a fresh catch-up.
  transcript(R"([])");
  end.say_close(1000);
  ASSERT_TRUE(waiting());
  waits.advance(499ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(connector.attempts(), 1u);
  auto again = connector.open_next();
  waits.advance(1ms);
  EXPECT_EQ(next_event(), LiveEvent(ev::SoFar{{}}));
  EXPECT_EQ(connector.attempts(), 2u);
  EXPECT_EQ(service.requests_to("GET", path).size(), 2u);
  stop.set(true);
  EXPECT_TRUE(ended());
  EXPECT_TRUE(again.dropped());
  EXPECT_FALSE(again.closed());  // no close frame is sent
}

TEST_F(LiveTask, ACatchUpThatFailsOrIsIncompleteSendsNothingAndTheEventsStillFlow) {
  LogCapture lines;
  service.on("GET", path, [](const fake::Request& r) {
    if (page_of(r) == "3") return fake::Answer::json(503, R"({"detail":"later"})");
    return fake::Answer::json(200, R"({"total":1000,"chunks":)" + rows_json(200) + "}");
  });
  start();
  auto end = connector.open_next();
  end.say_text(R"({"event":"chunk_received","data":{"content":"still here"}})");
  EXPECT_EQ(next_event(), LiveEvent(ev::Line{{"", "still here"}}));
  EXPECT_EQ(service.requests_to("GET", path).size(), 3u);
  EXPECT_TRUE(eventually([&] {
    for (const auto& l : lines.lines())
      if (l.target == "tessaril_desktop_lib::live" && l.level == "info" &&
          l.text.starts_with("live transcript so far not read: "))
        return true;
    return false;
  }));

  // More rows than ten pages hold: the oldest must not replace what is shown.
  service.clear_rules();
  service.clear_requests();
  service.on("GET", path, fake::Answer::json(200, R"({"total":2500,"chunks":)" + rows_json(200) + "}"));
  end.say_end();
  ASSERT_TRUE(waiting());
  auto second = connector.open_next();
  waits.advance(500ms);
  second.say_text(R"({"event":"transcript_final"})");
  EXPECT_EQ(next_event(), LiveEvent(ev::Interim{std::nullopt}));
  EXPECT_EQ(service.requests_to("GET", path).size(), 10u);
  EXPECT_TRUE(lines.contains("tessaril_desktop_lib::live", "info",
                             "live transcript so far holds more than 2000 rows; the lines shown stay"));
}

TEST_F(LiveTask, Refusals4001And4003EndItAndOtherClosesReconnect) {
  for (std::uint16_t code : {4001, 4003}) {
    SCOPED_TRACE(code);
    LogCapture lines;
    runtime::Watch<bool> own{false};
    stop = std::move(own);
    transcript("[]");
    start();
    auto end = connector.open_next();
    EXPECT_EQ(next_event(), LiveEvent(ev::SoFar{}));
    end.say_close(code, "whatever");
    EXPECT_TRUE(ended());
    EXPECT_TRUE(lines.contains("tessaril_desktop_lib::live", "warning",
                               "the live transcript was refused (" + std::to_string(code) + ")"));
    EXPECT_EQ(waits.pending_waits(), 0u);
  }
}

TEST_F(LiveTask, FailedOpeningsWaitLongerEachTimeAndAStopDuringAWaitEndsAtOnce) {
  LogCapture lines;
  start();
  const std::chrono::milliseconds want[] = {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    connector.fail_next("refused");
    ASSERT_TRUE(waiting()) << i;
    waits.advance(want[i] - 1ms);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(connector.attempts(), i + 1) << "wait " << i << " ended early";
    waits.advance(1ms);
    ASSERT_TRUE(eventually([&] { return connector.attempts() == i + 2; })) << i;
  }
  EXPECT_TRUE(lines.contains("tessaril_desktop_lib::live", "info", "live transcript socket did not open: refused"));
  connector.fail_next("refused");
  ASSERT_TRUE(waiting());
  stop.set(true);
  EXPECT_TRUE(ended());
  EXPECT_EQ(connector.attempts(), 7u);
  EXPECT_EQ(waits.pending_waits(), 0u);
}

TEST_F(LiveTask, TheRecordersSideGoneOrTheSignalsOwnerGoneEndsIt) {
  transcript("[]");
  start();
  auto end = connector.open_next();
  EXPECT_EQ(next_event(), LiveEvent(ev::SoFar{}));
  { auto gone = std::move(events); }
  end.say_text(R"({"event":"transcript_final"})");
  EXPECT_TRUE(ended());
  EXPECT_TRUE(end.dropped());

  start();
  connector.fail_next("refused");
  ASSERT_TRUE(waiting());
  { auto gone = std::move(stop); }
  EXPECT_TRUE(ended());
}

TEST_F(LiveTask, AStopAlreadyRaisedEndsItBeforeAnyAttempt) {
  stop.set(true);
  start();
  EXPECT_TRUE(ended());
  EXPECT_EQ(connector.attempts(), 0u);
}

}  // namespace
}  // namespace tessaril::test
