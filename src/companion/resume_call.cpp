#include "companion/resume_call.h"

#include "runtime/json.h"
#include "runtime/log.h"
#include "runtime/spawn.h"
#include "runtime/text.h"
#include "service/api/api.h"
#include "service/api/endpoints.h"

namespace tessaril::resume_call {
namespace {

namespace asio = boost::asio;
using resume::FollowUpItem;


constexpr std::size_t text_limit = 200;

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

const json::Json* member(const json::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool string_equals(const json::Json* value, std::string_view wanted) {
  return value && value->is_string() && value->get_ref<const std::string&>() == wanted;
}

// The follow-up's two requests; the body of a success, or none (and whether it was a 404).
struct Answer {
  std::optional<std::string> body;
  bool not_found = false;
};

asio::awaitable<Answer> ask(api::Api client, api::Request request) {
  auto sending = api::send(std::move(client), std::move(request));
  auto answer = co_await std::move(sending);
  if (answer) co_return Answer{std::move(*answer), false};
  const auto* refused = std::get_if<api::Refused>(&answer.error());
  co_return Answer{std::nullopt, refused && refused->status == 404};
}

// Replaces the card's section when the slot still holds this task's card; false when the card went.
bool publish(resume::CardDesk& desk, std::uint64_t card_id, resume::CallFollowUp section) {
  std::optional<resume::CallFollowUp> dropped;
  const bool kept = desk.with_slot([&](std::optional<resume::PendingCard>& slot) {
    if (!slot || slot->card_id != card_id) {
      dropped = std::move(section);
      return false;
    }
    dropped = std::exchange(slot->call, std::move(section));
    return true;
  });
  return kept;
}

}  // namespace

std::string_view no_report_reason(std::string_view state) {
  if (state == "daily_cap" || state == "no_minutes") return "Your plan's limit left this report out.";
  if (state == "not_produced") return "The report could not be written. You can ask for it again on the report page.";
  if (state == "nothing_captured") return "Nothing was recorded, so there is no report.";
  if (state == "insufficient_speech" || state == "heard_almost_nothing") return "Too little was said for a report.";
  return "There is no report for this call.";
}

std::optional<std::string> read_text(const json::Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto trimmed = text::trim_whitespace(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  if (char_count(trimmed) > text_limit) return text::clip_chars(trimmed, text_limit) + "\u2026";
  return std::string(trimmed);
}

std::string item_link(const std::string& link, const json::Json& sequence) {
  if (sequence.is_number_unsigned() ||
      (sequence.is_number_integer() && sequence.get<std::int64_t>() >= 0)) {
    const auto n = sequence.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return link + "?tab=transcript&line=" + std::to_string(n);
  }
  return link;
}

std::optional<FollowUpItem> read_task(const json::Json& task, const std::string& link) {
  const auto* status = member(task, "status");
  if (!status || !status->is_string()) return std::nullopt;
  const auto& s = status->get_ref<const std::string&>();
  std::string_view label;
  if (s == "todo" || s == "open") {
    label = "To do";
  } else if (s == "in_progress") {
    label = "In progress";
  } else if (s == "suggested") {
    label = "Suggested";
  } else {
    return std::nullopt;
  }
  const auto* text_value = member(task, "text");
  auto text = text_value ? read_text(*text_value) : std::nullopt;
  if (!text) return std::nullopt;
  const auto* sequence = member(task, "source_sequence");
  return FollowUpItem{"task", label, std::move(*text), std::nullopt, std::nullopt,
                      sequence ? item_link(link, *sequence) : link};
}

std::optional<FollowUpItem> read_relay_item(const json::Json& item, std::string_view meeting_id,
                                            const std::string& link) {
  const auto* source = member(item, "source");
  if (!source || !string_equals(member(item, "status"), "open")) return std::nullopt;
  if (!source->is_object() || !string_equals(member(*source, "session_id"), meeting_id)) return std::nullopt;
  const auto* kind = member(item, "kind");
  std::string_view k, label;
  if (string_equals(kind, "change")) {
    k = "change";
    label = "Coming meeting";
  } else if (string_equals(kind, "answer")) {
    k = "answer";
    label = "Earlier question";
  } else {
    return std::nullopt;
  }
  const auto* title = member(item, "title");
  auto text = title ? read_text(*title) : std::nullopt;
  if (!text) return std::nullopt;
  const auto* detail = member(item, "detail");
  const auto* quote = member(*source, "quote");
  const auto* sequence = member(*source, "sequence");
  return FollowUpItem{k,
                      label,
                      std::move(*text),
                      detail ? read_text(*detail) : std::nullopt,
                      quote ? read_text(*quote) : std::nullopt,
                      sequence ? item_link(link, *sequence) : link};
}

Half read_tasks(const std::optional<std::string>& body, std::string_view meeting_id, const std::string& link) {
  Half half;
  if (!body) return half;
  auto parsed = json::parse_strict(*body);
  if (!parsed || !parsed->is_object()) return half;
  if (const auto* unreadable = member(*parsed, "unreadable_meetings");
      unreadable && unreadable->is_number_integer() && !unreadable->is_number_float() &&
      (unreadable->is_number_unsigned() ? unreadable->get<std::uint64_t>() > 0 : unreadable->get<std::int64_t>() > 0))
    return half;
  const auto* tasks = member(*parsed, "tasks");
  if (!tasks || !tasks->is_array()) return half;
  half.kind = Half::Kind::read;
  for (const auto& task : *tasks) {
    if (!task.is_object() || !string_equals(member(task, "session_id"), meeting_id)) continue;
    if (auto item = read_task(task, link)) half.items.push_back(std::move(*item));
  }
  return half;
}

Half read_relay(const std::optional<std::string>& body, bool answered_404, std::string_view meeting_id,
                const std::string& link) {
  Half half;
  if (!body) {
    if (answered_404) half.kind = Half::Kind::none;
    return half;
  }
  auto parsed = json::parse_strict(*body);
  if (!parsed || !parsed->is_object()) return half;
  const auto* items = member(*parsed, "items");
  if (!items || !items->is_array()) return half;
  half.kind = Half::Kind::read;
  for (const auto& item : *items)
    if (auto read = read_relay_item(item, meeting_id, link)) half.items.push_back(std::move(*read));
  return half;
}

resume::CallFollowUp combine(const Half& tasks, const Half& relay, const std::string& link) {
  using Kind = Half::Kind;
  resume::follow_up::Ready ready{link, {}, 0, false};
  if (tasks.kind == Kind::read) {
    ready.items = tasks.items;
    ready.partial = relay.kind == Kind::unread;
    if (relay.kind == Kind::read) ready.items.insert(ready.items.end(), relay.items.begin(), relay.items.end());
  } else if (relay.kind == Kind::read) {
    ready.items = relay.items;
    ready.partial = true;
  } else {
    return resume::follow_up::Failed{link};
  }
  if (ready.items.size() > items_shown) {
    ready.more = ready.items.size() - items_shown;
    ready.items.resize(items_shown);
  }
  return ready;
}

asio::awaitable<void> follow_report(FollowLinks links, std::string meeting_id, std::string origin, std::string token,
                                    std::chrono::seconds interval, std::uint64_t card_id) {
  const auto report = api::report_path(meeting_id);
  if (!report) co_return;  // not a meeting id: nothing to follow
  const std::string link = *report;
  auto& clock = *links.net.clock;
  const auto client = api::new_client(links.net, origin, std::move(token));
  const auto started = clock.now();
  std::uint32_t unreachable = 0;
  for (;;) {
    auto asking = api::report_state(client, meeting_id);
    auto state = co_await std::move(asking);
    resume::CallFollowUp section = resume::follow_up::Failed{link};
    if (!state) {
      if (std::holds_alternative<api::Unreachable>(state.error()) && ++unreachable < unreachable_gives_up) {
        auto waiting = runtime::sleep_for(clock, interval);
        co_await std::move(waiting);
        continue;
      }
    } else if (state->kind == api::ReportState::Kind::NotYet) {
      section = resume::follow_up::Preparing{link};
    } else if (state->kind == api::ReportState::Kind::Unavailable) {
      section = resume::follow_up::NoReport{link, std::string(no_report_reason(state->state))};
    } else {
      auto tasks_asking = ask(client, api::with_query(api::request("GET", client.origin + "/v1/tasks"),
                                                      {{"sync", "true"}, {"session_id", meeting_id}}));
      auto tasks = co_await std::move(tasks_asking);
      auto relay_asking = ask(client, api::request("GET", client.origin + "/v1/meeting-relay"));
      auto relay = co_await std::move(relay_asking);
      section = combine(read_tasks(tasks.body, meeting_id, link),
                        read_relay(relay.body, relay.not_found, meeting_id, link), link);
    }
    unreachable = 0;
    const bool preparing = std::holds_alternative<resume::follow_up::Preparing>(section);
    const char* outcome = std::holds_alternative<resume::follow_up::Ready>(section)      ? "read"
                          : std::holds_alternative<resume::follow_up::NoReport>(section) ? "none is coming"
                                                                                         : "could not be read";
    if (!publish(*links.desk, card_id, std::move(section))) {
      log::get("resume_call")->info("resume: the card went; its call's report is no longer followed");
      co_return;
    }
    if (!preparing) {
      log::get("resume_call")->info("resume: the call's report: {}", outcome);
      co_return;
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started) >= follow_limit) {
      log::get("resume_call")->info("resume: the call's report is taking long; no longer followed");
      co_return;
    }
    auto waiting = runtime::sleep_for(clock, interval);
    co_await std::move(waiting);
  }
}

void spawn_follow(asio::any_io_executor executor, FollowLinks links, std::string meeting_id, std::string origin,
                  std::string token, std::chrono::seconds interval, std::uint64_t card_id) {
  runtime::spawn(executor, follow_report(links, std::move(meeting_id), std::move(origin), std::move(token), interval,
                                         card_id));
}

}  // namespace tessaril::resume_call
