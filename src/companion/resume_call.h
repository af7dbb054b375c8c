#pragma once
// The report follow-up of the "Back to your work" card: one task per offered
// card that has a meeting. It asks the service whether the meeting's report
// is written (every poll interval while it is being written, for at most 30
// minutes), then reads the meeting's tasks and the account's open follow-up
// items of this meeting, and keeps the card's call section up to date. It
// changes the section only while the slot holds its own card, and ends as
// soon as that card is gone. Every wait is on the client's clock.
// Log target: tessaril_desktop_lib::resume_call.
#include "companion/pending_card.h"
#include "runtime/json_fwd.h"
#include "service/net/net_context.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::resume_call {

inline constexpr std::chrono::seconds follow_limit{1800};
inline constexpr std::size_t items_shown = 5;
inline constexpr std::uint32_t unreachable_gives_up = 3;

// What a follow-up task reaches.
struct FollowLinks {
  net::NetContext net;
  resume::CardDesk* desk = nullptr;
};

// Follows the report of `meeting_id` for the card `card_id`, asking with
// the card's origin and token.
boost::asio::awaitable<void> follow_report(FollowLinks links, std::string meeting_id, std::string origin,
                                           std::string token, std::chrono::seconds interval, std::uint64_t card_id);
// Starts `follow_report` as a task of its own and returns at once.
void spawn_follow(boost::asio::any_io_executor executor, FollowLinks links, std::string meeting_id,
                  std::string origin, std::string token, std::chrono::seconds interval, std::uint64_t card_id);

// The sentence for a report the service says will not come.
std::string_view no_report_reason(std::string_view state);

// The readers of the two follow-up answers' elements.
std::optional<resume::FollowUpItem> read_task(const json::Json& task, const std::string& link);
std::optional<resume::FollowUpItem> read_relay_item(const json::Json& item, std::string_view meeting_id,
                                                    const std::string& link);
// A JSON string trimmed, when not empty; more than 200 characters are cut to
// 200 and "…".
std::optional<std::string> read_text(const json::Json& value);
// The link with the transcript line of `sequence` when that is a non-negative integer.
std::string item_link(const std::string& link, const json::Json& sequence);

// One half of the follow-up as it was read: its items, or unread; the
// account's follow-up items may also be answered as none (404).
struct Half {
  enum class Kind { read, none, unread };
  Kind kind = Kind::unread;
  std::vector<resume::FollowUpItem> items;
};
// The two answers' bodies (none: the request failed) read into halves.
Half read_tasks(const std::optional<std::string>& body, std::string_view meeting_id, const std::string& link);
Half read_relay(const std::optional<std::string>& body, bool answered_404, std::string_view meeting_id,
                const std::string& link);
// The section the two halves give.
resume::CallFollowUp combine(const Half& tasks, const Half& relay, const std::string& link);

}  // namespace tessaril::resume_call
