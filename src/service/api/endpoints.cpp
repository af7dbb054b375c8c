#include "service/api/endpoints.h"

#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/time_text.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace tessaril::api {

namespace {

using Value = nlohmann::json;

std::optional<Value> read_body_json(std::string_view body) {
  Value value = Value::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

ApiError unreachable(std::string text) { return ApiError(Unreachable{std::move(text)}); }

// "%Y-%m-%dT%H:%M:%S" with an optional fraction, read as UTC.
std::optional<std::int64_t> read_naive_utc_ms(std::string_view s) {
  auto number = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!number(0, 4, y) || s.size() < 19 || s[4] != '-' || !number(5, 2, mo) || s[7] != '-' || !number(8, 2, d) ||
      s[10] != 'T' || !number(11, 2, h) || s[13] != ':' || !number(14, 2, mi) || s[16] != ':' || !number(17, 2, se))
    return std::nullopt;
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                   std::chrono::day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  std::int64_t ms = 0;
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::int64_t scale = 100;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      ms += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
  }
  if (at != s.size()) return std::nullopt;
  auto day_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::sys_days(date).time_since_epoch());
  return day_ms.count() + ((h * 60 + mi) * 60 + se) * 1000LL + ms;
}

std::optional<std::int64_t> read_since(std::string_view text) {
  if (auto t = timefmt::parse_rfc3339(text)) return timefmt::unix_ms(*t);
  return read_naive_utc_ms(text);
}

// An optional text member: absent or null gives none; another type is an error.
runtime::Result<std::optional<std::string>> optional_member_text(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return tl::unexpected(std::string(key) + " is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

bool has_content(const Value& value) {
  if (value.is_string()) return !text::is_blank(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

constexpr std::string_view unavailable_states[] = {"nothing_captured", "insufficient_speech", "heard_almost_nothing",
                                                   "daily_cap",        "no_minutes",          "not_produced"};

}  // namespace

std::string_view end_outcome_name(EndOutcome outcome) {
  switch (outcome) {
    case EndOutcome::Kept: return "Kept";
    case EndOutcome::TooShort: return "TooShort";
    case EndOutcome::NotKept: return "NotKept";
  }
  return "Kept";
}

EndOutcome read_end_outcome(std::string_view body) {
  auto value = read_body_json(body);
  if (!value || !value->is_object()) return EndOutcome::Kept;
  auto not_kept = value->find("not_kept");
  if (not_kept == value->end() || !not_kept->is_string()) return EndOutcome::Kept;
  auto reason = text::trim_whitespace(not_kept->get_ref<const std::string&>());
  if (reason.empty()) return EndOutcome::Kept;
  return reason == "too_short" ? EndOutcome::TooShort : EndOutcome::NotKept;
}

runtime::Result<LiveStart> read_live_start(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return tl::unexpected(parsed.error());
  const json::Json* id = nullptr;
  const json::Json* status = nullptr;
  const json::Json* reused = nullptr;
  if (parsed->is_object()) {
    if (auto it = parsed->find("session_id"); it != parsed->end()) id = &*it;
    if (auto it = parsed->find("status"); it != parsed->end()) status = &*it;
    if (auto it = parsed->find("reused"); it != parsed->end()) reused = &*it;
  } else if (parsed->is_array()) {
    if (parsed->empty()) return tl::unexpected(std::string("the answer is an empty list"));
    if (parsed->size() > 3) return tl::unexpected(std::string("the answer holds more than 3 values"));
    id = &(*parsed)[0];
    if (parsed->size() > 1) status = &(*parsed)[1];
    if (parsed->size() > 2) reused = &(*parsed)[2];
  } else {
    return tl::unexpected(std::string("the answer is not a JSON object"));
  }
  if (!id) return tl::unexpected(std::string("missing field `session_id`"));
  auto id_text = json::as_text(*id);
  if (!id_text) return tl::unexpected("session_id: " + id_text.error());
  if (!is_valid_id(*id_text)) return tl::unexpected(std::string("session_id is not a meeting id"));
  LiveStart start;
  start.session_id = std::move(*id_text);
  if (status) {
    auto text = json::as_text(*status);
    if (!text) return tl::unexpected("status: " + text.error());
    start.status = std::move(*text);
  }
  if (reused) {
    auto flag = json::as_bool(*reused);
    if (!flag) return tl::unexpected("reused: " + flag.error());
    start.reused = *flag;
  }
  return start;
}

runtime::Result<Me> read_me(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return tl::unexpected(parsed.error());
  if (!parsed->is_object()) return tl::unexpected(std::string("the answer is not a JSON object"));
  const json::Json& object = *parsed;
  Me me;
  if (auto email = object.find("email"); email != object.end()) {
    if (!email->is_string()) return tl::unexpected(std::string("email is not a text"));
    me.email = email->get<std::string>();
  }
  auto name = optional_member_text(object, "full_name");
  if (!name) return tl::unexpected(name.error());
  auto language = optional_member_text(object, "transcription_language");
  if (!language) return tl::unexpected(language.error());
  me.full_name = std::move(*name);
  me.transcription_language = std::move(*language);
  return me;
}

runtime::Result<std::optional<NotetakerSeen>> read_notetaker(std::string_view body) {
  auto value = read_body_json(body);
  if (!value || !value->is_object()) return tl::unexpected(std::string("unexpected answer from /v1/live/notetaker"));
  std::optional<std::string> id_text;
  if (auto id = value->find("session_id"); id != value->end() && id->is_string()) id_text = id->get<std::string>();
  auto session_id = valid_id_text(id_text);
  if (!session_id) return std::optional<NotetakerSeen>();
  NotetakerSeen seen;
  seen.session_id = std::move(*session_id);
  if (auto since = value->find("since"); since != value->end() && since->is_string())
    seen.since = read_since(since->get_ref<const std::string&>());
  if (auto title = value->find("title"); title != value->end() && title->is_string()) {
    auto trimmed = text::trim_whitespace(title->get_ref<const std::string&>());
    if (!trimmed.empty()) seen.title = text::clip_chars(trimmed, 200);
  }
  return std::optional<NotetakerSeen>(std::move(seen));
}

ReportState read_report_state(std::string_view body) {
  using Kind = ReportState::Kind;
  auto value = read_body_json(body);
  if (!value || !value->is_object()) return {Kind::NotYet, {}};
  if (auto availability = value->find("availability"); availability != value->end() && availability->is_object()) {
    if (auto state = availability->find("state"); state != availability->end() && state->is_string()) {
      const auto& text = state->get_ref<const std::string&>();
      if (text == "ready") return {Kind::Ready, {}};
      for (auto known : unavailable_states)
        if (text == known) return {Kind::Unavailable, text};
      return {Kind::NotYet, {}};
    }
  }
  auto summaries = value->find("summaries");
  if (summaries == value->end() || !summaries->is_array()) return {Kind::NotYet, {}};
  for (const auto& item : *summaries) {
    if (!item.is_object()) continue;
    if (auto type = item.find("summary_type"); type != item.end() && type->is_string() && *type != "full_summary") continue;
    auto data = item.find("structured_data");
    if (data == item.end() || !data->is_object()) continue;
    for (const char* key : {"purpose", "takeaways", "detailed_sections", "concise_summary"})
      if (auto part = data->find(key); part != data->end() && has_content(*part)) return {Kind::Ready, {}};
  }
  return {Kind::NotYet, {}};
}

LanguageChoice language_choice(std::string_view raw) {
  using Kind = LanguageChoice::Kind;
  std::string text(text::trim_whitespace(raw));
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (text.empty()) return {Kind::Unknown, {}};
  if (text == "multi") return {Kind::Many, {}};
  if (text == "ar-en") return {Kind::Many, {"ar", "en"}};
  std::string head = text.substr(0, text.find('-'));
  bool letters = std::all_of(head.begin(), head.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if ((head.size() == 2 || head.size() == 3) && letters) return {Kind::One, {head}};
  return {Kind::Unknown, {}};
}

boost::asio::awaitable<tl::expected<EndOutcome, ApiError>> end_session(Api api, std::string session_id) {
  if (!is_valid_id(session_id)) co_return tl::unexpected(unreachable(not_a_meeting_id));
  auto r = with_json(request("PATCH", api.origin + "/v1/meeting-sessions/" + session_id), R"({"status":"completed"})");
  auto body = co_await send(api, std::move(r));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return read_end_outcome(*body);
}

boost::asio::awaitable<tl::expected<LiveStart, ApiError>> start_live(Api api, std::string body) {
  auto r = with_json(request("POST", api.origin + "/v1/live/start"), std::move(body));
  auto answer = co_await send(api, std::move(r));
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  auto start = read_live_start(*answer);
  if (!start) co_return tl::unexpected(unreachable("unexpected answer from /v1/live/start: " + start.error()));
  co_return std::move(*start);
}

boost::asio::awaitable<tl::expected<Me, ApiError>> who_am_i(Api api) {
  Request r = request("GET", api.origin + "/v1/users/me");
  auto body = co_await send(api, std::move(r));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto me = read_me(*body);
  if (!me) co_return tl::unexpected(unreachable("unexpected answer from /v1/users/me: " + me.error()));
  co_return std::move(*me);
}

boost::asio::awaitable<tl::expected<std::optional<NotetakerSeen>, ApiError>> notetaker_for_call(
    Api api, std::string app, std::string call_started_at, std::optional<std::string> meet_code) {
  std::vector<std::pair<std::string, std::string>> query{{"app", std::move(app)},
                                                         {"call_started_at", std::move(call_started_at)}};
  if (meet_code) query.emplace_back("meet_code", std::move(*meet_code));
  Request r = with_query(request("GET", api.origin + "/v1/live/notetaker"), query);
  auto body = co_await send(api, std::move(r));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  auto seen = read_notetaker(*body);
  if (!seen) co_return tl::unexpected(unreachable(seen.error()));
  co_return std::move(*seen);
}

boost::asio::awaitable<tl::expected<ReportState, ApiError>> report_state(Api api, std::string session_id) {
  if (!is_valid_id(session_id)) co_return tl::unexpected(unreachable(not_a_meeting_id));
  Request r = request("GET", api.origin + "/v1/meeting-sessions/" + session_id + "/summaries?summary_type=full_summary");
  auto body = co_await send(api, std::move(r));
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return read_report_state(*body);
}

Request post_screen_moment(const Api& api, std::string_view session_id, std::string_view boundary, std::string body) {
  Request r = request("POST", api.origin + "/v1/meeting-sessions/" + std::string(session_id) + "/screen-moments");
  if (!is_valid_id(session_id)) r.failure = not_a_meeting_id;
  r = with_header(std::move(r), "Content-Type", "multipart/form-data; boundary=" + std::string(boundary));
  return with_body(std::move(r), std::move(body));
}

}  // namespace tessaril::api
