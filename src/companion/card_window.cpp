#include "companion/card_window.h"

#include "runtime/log.h"
#include "service/api/api.h"

#include <algorithm>

namespace tessaril::resume {
namespace {

// On the main thread: the card's window, unless one is there already (its
// page shows the new card at its next read).
void open_window(CardLinks links, std::uint64_t card_id) {
  auto& shell = links.shell;
  if (shell.has_window(card_label)) return;
  platform::CardWindowOptions o;
  o.label = card_label;
  o.title = card_title;
  o.url = links.page_url;
  o.inner_size = {card_width, card_open_height};
  o.position = card_position(shell.monitors(), card_open_height);
  if (links.portal_dark.load()) {
    o.scripts.push_back({dark_theme_script, platform::ScriptFrames::top_frame, ""});
    o.background = dark_background;
  }
  if (auto opened = shell.open_card_window(o); !opened) {
    links.desk.forget_card(card_id);
    log::get("resume")->warn("resume: the card could not open: {}", opened.error());
    return;
  }
  // The pending card ends with the window opened for it, however it ends.
  auto& desk = links.desk;
  auto handled = shell.set_window_event_handler(card_label, [&desk, card_id](platform::WindowEvent event) {
    if (event == platform::WindowEvent::destroyed) desk.forget_card(card_id);
    return platform::EventAnswer::proceed;
  });
  if (!handled) log::get("resume")->warn("resume: the card's window events are not heard: {}", handled.error());
}

}  // namespace

std::vector<WorkWindow> card_snapshot(CardLinks& links, std::vector<WorkWindow> head,
                                      const std::vector<detect::CallApp>& apps) {
  auto joined = std::move(head);
  for (auto& w : list_windows(links.windows, links.own_process)) {
    const bool seen = std::any_of(joined.begin(), joined.end(), [&](const auto& j) { return j.handle == w.handle; });
    if (!seen) joined.push_back(std::move(w));
  }
  return work_windows(joined, apps, windows_on_a_card);
}

std::vector<WorkWindow> card_windows_left(CardDesk& desk) {
  return desk.with_slot([](const std::optional<PendingCard>& slot) {
    std::vector<WorkWindow> left;
    if (!slot) return left;
    for (std::size_t i = 0; i < slot->windows.size() && i < slot->back.size(); ++i)
      if (!slot->back[i]) left.push_back(slot->windows[i]);
    return left;
  });
}

void offer_card(CardLinks& links, recorder::CardOffer offer) {
  const auto link = offer.meeting ? api::report_path(*offer.meeting) : std::nullopt;
  PendingCard card;
  card.sign_in_key = sign_in_key(offer.origin, offer.token);
  card.windows = std::move(offer.windows);
  card.back.assign(card.windows.size(), false);
  card.call = link ? CallFollowUp(follow_up::Preparing{*link}) : CallFollowUp(follow_up::NotRecorded{});
  card.card_id = links.desk.next_card_id();
  const auto card_id = card.card_id;
  const auto count = card.windows.size();
  links.desk.store(std::move(card));
  log::get("resume")->info("resume: the call is over; {} windows offered back", count);
  if (link && offer.token)
    resume_call::spawn_follow(links.tasks, links.follow, *offer.meeting, offer.origin, *offer.token, follow_interval,
                              card_id);
  links.shell.post([links, card_id] { open_window(links, card_id); });
}

void put_away(CardLinks& links) {
  const bool was_there = links.desk.take_pending_card();
  links.shell.post([&shell = links.shell] {
    if (shell.has_window(card_label)) shell.destroy_window(card_label);
  });
  if (was_there) log::get("resume")->info("resume: the card is put away");
}

}  // namespace tessaril::resume
