// The service endpoints: what each sends, byte for byte, and how each answer reads.
#include "client_fixture.h"
#include "service/api/endpoints.h"

#include <fmt/format.h>

namespace tessaril::test {
namespace {

using api::EndOutcome;
using api::LanguageChoice;
using api::ReportState;
using fake::Answer;

class Endpoints : public ClientTest {};

struct Sent {
  std::string method, path, query, body;
  std::optional<std::string> content_type;
};

TEST_F(Endpoints, EachSendsItsMethodPathQueryAndBody) {
  service.on("*", "/*", Answer::json(200, "{}"));
  auto a = api();
  // Every byte of the literal, its zero and the dashes of a boundary too
  // (a count past its end read beyond it).
  using namespace std::string_literals;
  const std::string png = "\x89PNG\r\n\x1a\n\0\x01--\r\n"s;
  const std::string form = fmt::format("--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n{}\r\n--B--\r\n", png);

  ASSERT_TRUE(run(api::end_session(a, "abc-1")));
  ASSERT_TRUE(run(api::who_am_i(a)));
  ASSERT_TRUE(run(api::notetaker_for_call(a, "zoom", "2024-05-01T10:00:00+02:00", "abc def")));
  ASSERT_TRUE(run(api::notetaker_for_call(a, "meet", "2024-05-01T08:00:00Z", std::nullopt)));
  ASSERT_TRUE(run(api::report_state(a, "m-1")));
  ASSERT_TRUE(run(api::send(a, api::post_screen_moment(a, "m-1", "B", form))));

  const std::vector<Sent> expected = {
      {"PATCH", "/v1/meeting-sessions/abc-1", "", R"({"status":"completed"})", "application/json"},
      {"GET", "/v1/users/me", "", "", std::nullopt},
      {"GET", "/v1/live/notetaker", "app=zoom&call_started_at=2024-05-01T10%3A00%3A00%2B02%3A00&meet_code=abc+def", "",
       std::nullopt},
      {"GET", "/v1/live/notetaker", "app=meet&call_started_at=2024-05-01T08%3A00%3A00Z", "", std::nullopt},
      {"GET", "/v1/meeting-sessions/m-1/summaries", "summary_type=full_summary", "", std::nullopt},
      {"POST", "/v1/meeting-sessions/m-1/screen-moments", "", form, "multipart/form-data; boundary=B"},
  };
  auto arrived = service.requests();
  ASSERT_EQ(arrived.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(arrived[i].method, expected[i].method) << i;
    EXPECT_EQ(arrived[i].path, expected[i].path) << i;
    EXPECT_EQ(arrived[i].query, expected[i].query) << i;
    EXPECT_EQ(arrived[i].body, expected[i].body) << i;
    EXPECT_EQ(arrived[i].header("Content-Type"), expected[i].content_type) << i;
    EXPECT_EQ(arrived[i].header("Authorization"), "Bearer " + std::string(client_token)) << i;
  }
}

TEST_F(Endpoints, IdsThatAreNotMeetingIdsNeverReachAPath) {
  auto a = api();
  const auto not_sent = api::ApiError(api::Unreachable{api::not_a_meeting_id});
  EXPECT_EQ(run(api::end_session(a, "../users/me")).error(), not_sent);
  EXPECT_EQ(run(api::report_state(a, "m 1")).error(), not_sent);
  EXPECT_EQ(run(api::send(a, api::post_screen_moment(a, "m/1", "B", "x"))).error(), not_sent);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Endpoints, UnreadableAnswersGiveThePartsFallbacks) {
  auto a = api();
  service.on("GET", "/v1/users/me", Answer::json(200, R"({"email":null})"));
  auto me = run(api::who_am_i(a));
  ASSERT_FALSE(me);
  EXPECT_TRUE(std::get<api::Unreachable>(me.error()).text.starts_with("unexpected answer from /v1/users/me: "));

  service.on("GET", "/v1/live/notetaker", Answer::json(200, "null"));
  auto seen = run(api::notetaker_for_call(a, "zoom", "t", std::nullopt));
  EXPECT_EQ(seen.error(), api::ApiError(api::Unreachable{"unexpected answer from /v1/live/notetaker"}));

  service.on("PATCH", "/v1/meeting-sessions/m-1", Answer::json(200, "not json"));
  EXPECT_EQ(run(api::end_session(a, "m-1")), EndOutcome::Kept);
  service.on("GET", "/v1/meeting-sessions/m-1/summaries", Answer::json(200, "[1,2]"));
  EXPECT_EQ(run(api::report_state(a, "m-1")), (ReportState{ReportState::Kind::NotYet, {}}));

  service.on("PATCH", "/v1/meeting-sessions/m-2", Answer::json(401, "{}"));
  EXPECT_EQ(run(api::end_session(a, "m-2")).error(), api::ApiError(api::SignedOut{}));
}

TEST(EndpointReaders, EndOutcome) {
  struct Row {
    std::string body;
    EndOutcome outcome;
  };
  for (const auto& row : std::vector<Row>{{"", EndOutcome::Kept},
                                          {"{}", EndOutcome::Kept},
                                          {R"({"not_kept":null})", EndOutcome::Kept},
                                          {R"({"not_kept":"  "})", EndOutcome::Kept},
                                          {R"({"not_kept":7})", EndOutcome::Kept},
                                          {R"({"not_kept":" too_short "})", EndOutcome::TooShort},
                                          {R"({"not_kept":"TOO_SHORT"})", EndOutcome::NotKept},
                                          {R"({"not_kept":"duplicate"})", EndOutcome::NotKept}})
    EXPECT_EQ(api::read_end_outcome(row.body), row.outcome) << row.body;
  EXPECT_EQ(api::end_outcome_name(EndOutcome::TooShort), "TooShort");
}

TEST(EndpointReaders, Me) {
  EXPECT_EQ(api::read_me(R"({"email":"a@b.cc","plan":"x"})"), (api::Me{"a@b.cc", std::nullopt, std::nullopt}));
  EXPECT_EQ(api::read_me(R"({"full_name":"Sam","transcription_language":"de"})"), (api::Me{"", "Sam", "de"}));
  EXPECT_EQ(api::read_me(R"({"email":"a","full_name":null})"), (api::Me{"a", std::nullopt, std::nullopt}));
  for (const char* bad : {R"({"email":null})", R"({"email":1})", R"({"email":"a","email":"b"})", R"({"email":"a"} x)",
                          "[]", "", R"({"full_name":3})"})
    EXPECT_FALSE(api::read_me(bad)) << bad;
}

TEST(EndpointReaders, Notetaker) {
  using Seen = std::optional<api::NotetakerSeen>;
  const std::string long_title(250, 'x');
  struct Row {
    std::string body;
    Seen seen;
  };
  const std::vector<Row> rows = {
      {"{}", std::nullopt},
      {R"({"session_id":"a b"})", std::nullopt},
      {R"({"session_id":7})", std::nullopt},
      {R"({"session_id":" s-1 "})", api::NotetakerSeen{"s-1", std::nullopt, std::nullopt}},
      {R"({"session_id":"s-1","since":"2024-05-01T12:00:00+02:00"})", api::NotetakerSeen{"s-1", 1714557600000, {}}},
      {R"({"session_id":"s-1","since":"2024-05-01T10:00:00.123456"})", api::NotetakerSeen{"s-1", 1714557600123, {}}},
      {R"({"session_id":"s-1","since":"2024-05-01T10:00:00"})", api::NotetakerSeen{"s-1", 1714557600000, {}}},
      {R"({"session_id":"s-1","since":"yesterday"})", api::NotetakerSeen{"s-1", std::nullopt, {}}},
      {R"({"session_id":"s-1","title":"   "})", api::NotetakerSeen{"s-1", std::nullopt, std::nullopt}},
      {R"({"session_id":"s-1","title":"  Weekly  "})", api::NotetakerSeen{"s-1", std::nullopt, "Weekly"}},
      {R"({"session_id":"s-1","title":")" + long_title + "\"}", api::NotetakerSeen{"s-1", std::nullopt, std::string(200, 'x')}},
  };
  for (const auto& row : rows) {
    auto seen = api::read_notetaker(row.body);
    ASSERT_TRUE(seen) << row.body;
    EXPECT_EQ(*seen, row.seen) << row.body;
  }
  EXPECT_FALSE(api::read_notetaker("null"));
  EXPECT_FALSE(api::read_notetaker("nope"));
}

TEST(EndpointReaders, ReportState) {
  using Kind = ReportState::Kind;
  struct Row {
    std::string body;
    ReportState state;
  };
  const std::string full_purpose = R"({"summary_type":"full_summary","structured_data":{"purpose":"Plan"}})";
  const std::vector<Row> rows = {
      {R"({"availability":{"state":"ready"}})", {Kind::Ready, {}}},
      {R"({"availability":{"state":"daily_cap"},"summaries":[)" + full_purpose + "]}", {Kind::Unavailable, "daily_cap"}},
      {R"({"availability":{"state":"later"},"summaries":[)" + full_purpose + "]}", {Kind::NotYet, {}}},
      {R"({"availability":{"state":"Ready"}})", {Kind::NotYet, {}}},
      {R"({"summaries":[)" + full_purpose + "]}", {Kind::Ready, {}}},
      {R"({"summaries":[{"summary_type":"short","structured_data":{"purpose":"Plan","takeaways":[1]}}]})", {Kind::NotYet, {}}},
      {R"({"summaries":[{"structured_data":{"takeaways":["a"]}}]})", {Kind::Ready, {}}},
      {R"({"summaries":[{"summary_type":3,"structured_data":{"detailed_sections":{"a":1}}}]})", {Kind::Ready, {}}},
      {R"({"summaries":[{"structured_data":{"purpose":"  "}}]})", {Kind::NotYet, {}}},
      {R"({"summaries":[{"structured_data":{"purpose":1,"takeaways":[],"concise_summary":null}}]})", {Kind::NotYet, {}}},
      {R"({"summaries":[7,{"structured_data":{"concise_summary":"ok"}}]})", {Kind::Ready, {}}},
      {"[]", {Kind::NotYet, {}}},
  };
  for (const auto& row : rows) EXPECT_EQ(api::read_report_state(row.body), row.state) << row.body;
  for (const char* state : {"nothing_captured", "insufficient_speech", "heard_almost_nothing", "daily_cap",
                            "no_minutes", "not_produced"})
    EXPECT_EQ(api::read_report_state(std::string(R"({"availability":{"state":")") + state + "\"}}"),
              (ReportState{Kind::Unavailable, state}));
}

TEST(EndpointReaders, LanguageChoice) {
  using Kind = LanguageChoice::Kind;
  struct Row {
    std::string text;
    LanguageChoice choice;
  };
  for (const auto& row : std::vector<Row>{{"DE", {Kind::One, {"de"}}},
                                          {"pt-BR", {Kind::One, {"pt"}}},
                                          {"yue", {Kind::One, {"yue"}}},
                                          {"  multi ", {Kind::Many, {}}},
                                          {"AR-EN", {Kind::Many, {"ar", "en"}}},
                                          {"", {Kind::Unknown, {}}},
                                          {"english", {Kind::Unknown, {}}},
                                          {"-en", {Kind::Unknown, {}}},
                                          {"e1", {Kind::Unknown, {}}}})
    EXPECT_EQ(api::language_choice(row.text), row.choice) << row.text;
}

}  // namespace
}  // namespace tessaril::test
