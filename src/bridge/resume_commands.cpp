#include "bridge/resume_commands.h"

#include "app/app_state.h"
#include "app/settings.h"
#include "app/token_slot.h"
#include "companion/card_window.h"
#include "platform/on_main.h"
#include "platform/shell.h"
#include "runtime/json.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "shell/app_handle.h"
#include "shell/main_window.h"
#include "shell/tasks.h"
#include "url/portal_origin.h"

#include <algorithm>
#include <cmath>

namespace tessaril::bridge {
namespace {

namespace asio = boost::asio;
using resume::PendingCard;


// How many times a view is built again when the card was replaced while it was built.
constexpr int view_attempts = 3;

json::Json null_answer() { return json::Json(nullptr); }

// The view of the slot's card, built without the lock from a copy; null when
// there is no card (or only one of another sign-in, which is then dropped).
asio::awaitable<CommandResult> current_view(const ResumeCommandNeeds& needs, std::optional<std::uint64_t> key,
                                            bool drop_other) {
  for (int attempt = 0; attempt < view_attempts; ++attempt) {
    bool dropped = false;
    std::optional<PendingCard> gone;
    auto copy = needs.desk.with_slot([&](std::optional<PendingCard>& slot) -> std::optional<PendingCard> {
      if (slot && slot->sign_in_key != key) {
        if (!drop_other) return std::nullopt;
        gone = std::exchange(slot, std::nullopt);
        dropped = true;
      }
      return slot;
    });
    if (dropped) log::get("resume")->info("resume: the sign-in changed; the card is put away");
    if (!copy) co_return null_answer();
    auto build = [&windows = needs.windows, card = std::move(*copy)] {
      return std::make_pair(card.card_id, resume::build_view(card, windows));
    };
    auto building = runtime::run_blocking(needs.app.tasks().blocking, std::move(build));
    auto [card_id, view] = co_await std::move(building);
    const bool same = needs.desk.with_slot(
        [&](const std::optional<PendingCard>& slot) { return slot && slot->card_id == card_id; });
    if (same) co_return resume::view_json(view);
  }
  co_return null_answer();
}

}  // namespace

double card_height(double height) {
  if (!std::isfinite(height)) return card_height_unknown;
  return std::clamp(height, card_height_min, card_height_max);
}

CardCheck check_card(app::AppState& state, resume::CardDesk& desk) {
  const auto settings = app::settings::snapshot(state.settings);
  const auto key = resume::sign_in_key(url::portal_origin(settings.app_origin), app::stored_token(state.token));
  if (settings.resume_work) return key;
  if (desk.take_pending_card()) log::get("resume")->info("resume: switched off; the card is put away");
  return CardSwitchedOff{};
}

asio::awaitable<CommandResult> resume_get(app::AppState& state, const ResumeCommandNeeds& needs) {
  const auto check = check_card(state, needs.desk);
  if (std::holds_alternative<CardSwitchedOff>(check)) co_return null_answer();
  auto viewing = current_view(needs, std::get<1>(check), true);
  co_return co_await std::move(viewing);
}

asio::awaitable<CommandResult> resume_bring_back(app::AppState& state, const ResumeCommandNeeds& needs,
                                                 std::vector<std::uint64_t> rows) {
  const auto check = check_card(state, needs.desk);
  if (std::holds_alternative<CardSwitchedOff>(check)) co_return null_answer();
  const auto key = std::get<1>(check);

  struct Chosen {
    std::uint64_t card_id = 0;
    std::vector<std::size_t> indexes;
    std::vector<resume::WorkWindow> windows;
  };
  auto chosen = needs.desk.with_slot([&](const std::optional<PendingCard>& slot) -> std::optional<Chosen> {
    if (!slot || slot->sign_in_key != key) return std::nullopt;
    Chosen c{slot->card_id, {}, {}};
    for (auto rest = rows; auto index = resume::next_row_to_bring(rest, *slot);) {
      c.indexes.push_back(*index);
      // Go on after the first occurrence of the index found.
      auto at = std::find(rest.begin(), rest.end(), static_cast<std::uint64_t>(*index));
      rest.erase(rest.begin(), at + 1);
    }
    std::sort(c.indexes.begin(), c.indexes.end());
    c.indexes.erase(std::unique(c.indexes.begin(), c.indexes.end()), c.indexes.end());
    for (auto i : c.indexes) c.windows.push_back(slot->windows[i]);
    return c;
  });
  if (!chosen) co_return null_answer();

  // The windows still open, raised last first without activation; the first restored and activated.
  auto bring = [&windows = needs.windows, c = *chosen] {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < c.windows.size(); ++i)
      if (resume::still_open(windows, c.windows[i])) open.push_back(i);
    std::vector<std::size_t> counted;
    for (std::size_t k = open.size(); k-- > 1;)
      if (windows.raise(c.windows[open[k]].handle)) counted.push_back(c.indexes[open[k]]);
    if (!open.empty() && windows.activate(c.windows[open[0]].handle)) counted.push_back(c.indexes[open[0]]);
    return std::make_pair(counted, open.size());
  };
  auto bringing = runtime::run_blocking(needs.app.tasks().blocking, std::move(bring));
  auto [counted, n] = co_await std::move(bringing);
  log::get("resume")->info("resume: {} of {} windows brought back", counted.size(), n);

  const bool kept = needs.desk.with_slot([&](std::optional<PendingCard>& slot) {
    if (!slot || slot->card_id != chosen->card_id) return false;
    for (auto i : counted)
      if (i < slot->back.size()) slot->back[i] = true;
    return true;
  });
  if (!kept) co_return null_answer();
  auto viewing = current_view(needs, key, false);
  co_return co_await std::move(viewing);
}

asio::awaitable<CommandResult> resume_open(app::AppState& state, const ResumeCommandNeeds& needs,
                                           std::optional<std::uint64_t> which) {
  const auto check = check_card(state, needs.desk);
  if (std::holds_alternative<CardSwitchedOff>(check)) co_return null_answer();
  const auto key = std::get<1>(check);
  auto link = needs.desk.with_slot([&](const std::optional<PendingCard>& slot) -> std::optional<std::string> {
    if (!slot || slot->sign_in_key != key) return std::nullopt;
    return std::visit(
        [&](const auto& call) -> std::optional<std::string> {
          using T = std::decay_t<decltype(call)>;
          if constexpr (std::is_same_v<T, resume::follow_up::NotRecorded>) {
            return std::nullopt;
          } else if constexpr (std::is_same_v<T, resume::follow_up::Ready>) {
            if (!which) return call.link;
            if (*which < call.items.size()) return call.items[*which].link;
            return std::nullopt;
          } else {
            if (!which) return call.link;
            return std::nullopt;
          }
        },
        slot->call);
  });
  if (!link) {
    log::get("resume")->info("resume: nothing to open there");
    co_return null_answer();
  }
  // The portal window is the main thread's; the command does not wait for it.
  auto& app = needs.app;
  app.shell().post([&app, link = std::move(*link)] { shell::open_portal(app, link); });
  co_return null_answer();
}

asio::awaitable<CommandResult> resume_fit(const ResumeCommandNeeds& needs, double height) {
  const double h = card_height(height);
  auto& shell = needs.app.shell();
  auto fitting = platform::on_main(shell, [&shell, h] {
    if (!shell.has_window(resume::card_label)) return;
    const auto place = resume::card_position(shell.monitors(), h);
    (void)shell.place_card_window(resume::card_label, {resume::card_width, h}, place);  // a failure is ignored
  });
  co_await std::move(fitting);
  co_return null_answer();
}

CommandResult resume_close(const ResumeCommandNeeds& needs) {
  auto& shell = needs.app.shell();
  shell.post([&shell] {
    if (shell.has_window(resume::card_label)) shell.destroy_window(resume::card_label);
  });
  return null_answer();
}

void register_resume_commands(Dispatcher& dispatcher, ResumeCommandNeeds needs) {
  dispatcher.add_with_state("resume_get", no_args,
                            [needs](app::AppState& state) { return resume_get(state, needs); });
  dispatcher.add_with_state(
      "resume_bring_back",
      [](const Args& args) -> runtime::Result<std::tuple<std::vector<std::uint64_t>>> {
        auto rows = args.indexes("rows");
        if (!rows) return tl::unexpected(rows.error());
        return std::tuple{std::move(*rows)};
      },
      [needs](app::AppState& state, std::vector<std::uint64_t> rows) {
        return resume_bring_back(state, needs, std::move(rows));
      });
  dispatcher.add_with_state(
      "resume_open",
      [](const Args& args) -> runtime::Result<std::tuple<std::optional<std::uint64_t>>> {
        auto which = args.optional_index("which");
        if (!which) return tl::unexpected(which.error());
        return std::tuple{*which};
      },
      [needs](app::AppState& state, std::optional<std::uint64_t> which) { return resume_open(state, needs, which); });
  dispatcher.add_task("resume_fit", [needs](platform::PageCall call) -> asio::awaitable<CommandResult> {
    auto height = Args("resume_fit", call).number("height");
    if (!height) co_return tl::unexpected(height.error());
    auto fitting = resume_fit(needs, *height);
    co_return co_await std::move(fitting);
  });
  dispatcher.add_in_place("resume_close", [needs](const platform::PageCall&) { return resume_close(needs); });
}

}  // namespace tessaril::bridge
