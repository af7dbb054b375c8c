#pragma once
// The "Back to your work" card's commands, as its page sees them: the card's
// view (resume_get), bringing chosen windows back (resume_bring_back),
// opening the report or an item's source in the portal (resume_open), fitting
// the card's window to its content (resume_fit) and closing it
// (resume_close). Every reading command first checks the card: it is shown
// only while `resume_work` is on and only to the sign-in it was made for.
// The slot's lock is held only to copy or change the card; the window
// questions and the bring-back run on the blocking pool without it, and the
// card id is checked again before anything is kept.
// Log target: tessaril_desktop_lib::resume.
#include "bridge/dispatcher.h"
#include "companion/pending_card.h"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tessaril::shell {
class AppHandle;
}

namespace tessaril::bridge {

struct ResumeCommandNeeds {
  shell::AppHandle& app;
  resume::CardDesk& desk;
  platform::WorkWindows& windows;
};

inline constexpr double card_height_min = 180;
inline constexpr double card_height_max = 640;
inline constexpr double card_height_unknown = 360;

// The card's height for a content height: clamped to 180..640; 360 when not finite.
double card_height(double height);

// The card is switched off, or the current sign-in's key (absent when signed out).
struct CardSwitchedOff {};
using CardCheck = std::variant<CardSwitchedOff, std::optional<std::uint64_t>>;
// With `resume_work` off, takes the pending card away.
CardCheck check_card(app::AppState& state, resume::CardDesk& desk);

boost::asio::awaitable<CommandResult> resume_get(app::AppState& state, const ResumeCommandNeeds& needs);
boost::asio::awaitable<CommandResult> resume_bring_back(app::AppState& state, const ResumeCommandNeeds& needs,
                                                        std::vector<std::uint64_t> rows);
boost::asio::awaitable<CommandResult> resume_open(app::AppState& state, const ResumeCommandNeeds& needs,
                                                  std::optional<std::uint64_t> which);
boost::asio::awaitable<CommandResult> resume_fit(const ResumeCommandNeeds& needs, double height);
CommandResult resume_close(const ResumeCommandNeeds& needs);

void register_resume_commands(Dispatcher& dispatcher, ResumeCommandNeeds needs);

}  // namespace tessaril::bridge
