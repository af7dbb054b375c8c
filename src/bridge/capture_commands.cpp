#include "bridge/capture_commands.h"

#include "app/app_state.h"
#include "app/settings.h"
#include "app/token_slot.h"
#include "companion/capture/capture_window.h"
#include "companion/capture/moment_form.h"
#include "companion/capture/moment_picture.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/text.h"
#include "service/api/api.h"
#include "service/api/endpoints.h"
#include "shell/app_handle.h"
#include "shell/tasks.h"
#include "url/portal_origin.h"

#include <array>
#include <chrono>
#include <exception>

namespace tessaril::bridge {
namespace {

const std::string& signed_out_text() {
  static const std::string text = api::describe_error(api::SignedOut{});
  return text;
}

CommandResult capture_get(const app::CaptureRecords& records) {
  auto pending = records.slot.copy();
  if (!pending) return json::Json(nullptr);
  json::Json view = json::Json::object();
  view["preview"] = std::move(pending->preview);
  view["title"] = pending->title ? json::Json(*pending->title) : json::Json(nullptr);
  view["captured_at_ms"] = pending->captured_at_ms;
  view["width"] = pending->picture ? pending->picture->width : 0u;
  view["height"] = pending->picture ? pending->picture->height : 0u;
  return view;
}

struct SaveArgs {
  capture::Sel sel;
  std::optional<std::string> note;
  std::optional<std::string> mark;
};

runtime::Result<std::tuple<SaveArgs>> read_save_args(const Args& args) {
  SaveArgs out;
  auto sel = args.optional("sel");
  if (!sel) return tl::unexpected(sel.error());
  if (!(*sel)->is_null()) {
    auto read = capture::read_sel(**sel);
    if (!read) return tl::unexpected(args.error("sel", read.error()));
    out.sel = *read;
  }
  auto note = args.optional_text("note");
  if (!note) return tl::unexpected(note.error());
  auto mark = args.optional_text("mark");
  if (!mark) return tl::unexpected(mark.error());
  out.note = std::move(*note);
  out.mark = std::move(*mark);
  return std::tuple{std::move(out)};
}

boost::asio::awaitable<CommandResult> capture_save(app::AppState& state, SaveArgs args, CaptureCommandNeeds needs) {
  auto pending = needs.records.slot.copy();
  if (!pending || !pending->picture) co_return tl::unexpected(std::string(moment_gone_text));
  if (!api::is_valid_id(pending->session_id)) {
    log::get("bridge")->warn("screen moment for something that is not a meeting id; not sent");
    co_return tl::unexpected(std::string(moment_not_saved_text));
  }
  const auto token = app::stored_token(state.token);
  if (!token) co_return tl::unexpected(signed_out_text());
  // The token goes only to the portal it belongs to: a moment captured under
  // another portal origin is never sent. One captured under this portal goes
  // with the sign-in that holds now, so a token renewed while the window was
  // open still carries it.
  const auto origin_now = url::portal_origin(app::settings::snapshot(state.settings).app_origin);
  if (pending->origin != origin_now) {
    log::get("bridge")->info("screen moment captured under another portal; not sent");
    co_return tl::unexpected(signed_out_text());
  }
  const auto note = args.note ? clean_note(*args.note) : std::nullopt;
  const auto mark = args.mark ? parse_mark(*args.mark) : std::nullopt;

  auto picture = pending->picture;
  const capture::Sel sel = args.sel;
  auto encode = [picture, sel] { return capture::encode_moment(*picture, sel); };
  runtime::Result<capture::MomentPng> encoded;
  try {
    auto encoding = runtime::run_blocking(needs.app.tasks().blocking, std::move(encode));
    encoded = co_await std::move(encoding);
  } catch (const std::exception&) {
    co_return tl::unexpected(std::string(moment_not_saved_text));
  }
  if (!encoded) {
    log::get("bridge")->warn("screen moment not made: {}", encoded.error());
    co_return tl::unexpected(encoded.error());
  }
  if (!needs.net) co_return tl::unexpected(std::string(moment_not_saved_text));

  auto client = api::new_client(*needs.net, pending->origin, *token);
  const auto seed = capture::boundary_seed(pending->captured_at_ms, std::chrono::system_clock::now());
  const std::string empty;
  const std::string boundary = capture::pick_boundary({encoded->png, note ? *note : empty}, seed);
  capture::ScreenMomentForm form{pending->captured_at_ms, mark, note};
  auto body = capture::multipart_body(boundary, form.fields(), encoded->png);
  auto request = api::post_screen_moment(client, pending->session_id, boundary, std::move(body));
  auto sending = api::send(std::move(client), std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) {
    const auto why = api::describe_error(answer.error());
    log::get("bridge")->warn("screen moment not saved to session {}: {}", pending->session_id, why);
    co_return tl::unexpected(why);
  }
  log::get("bridge")->info("screen moment saved to session {} ({} by {})", pending->session_id, encoded->width,
                 encoded->height);
  close_capture(needs.app, needs.records, pending->id);
  co_return json::Json(nullptr);
}

}  // namespace

std::optional<std::string> clean_note(std::string_view note) {
  const auto trimmed = text::trim_whitespace(note);
  if (trimmed.empty()) return std::nullopt;
  const std::string clipped = text::clip_chars(trimmed, note_limit);
  return std::string(text::trim_whitespace(clipped));  // the cut may leave white space at the end
}

std::optional<std::string> parse_mark(std::string_view mark) {
  const std::string word = text::lower_case(text::trim_whitespace(mark));
  for (const char* kind : {"decision", "task", "question", "important"})
    if (word == kind) return word;
  return std::nullopt;
}

void close_capture(shell::AppHandle& app, app::CaptureRecords& records, std::optional<std::uint64_t> id) {
  if (id)
    records.slot.forget(*id);
  else
    records.slot.clear();
  auto& shell = app.shell();
  // A failure to close is not told: the window stays and the user may try again.
  shell.post([&shell] {
    if (shell.has_window(capture::window_label)) shell.destroy_window(capture::window_label);
  });
}

void register_capture_commands(Dispatcher& dispatcher, CaptureCommandNeeds needs) {
  dispatcher.add_in_place("capture_get", [&records = needs.records](const platform::PageCall&) {
    return capture_get(records);
  });
  dispatcher.add_in_place("capture_close", [&app = needs.app, &records = needs.records](const platform::PageCall&) {
    close_capture(app, records, std::nullopt);
    return CommandResult(json::Json(nullptr));
  });
  dispatcher.add_with_state("capture_save", read_save_args, [needs](app::AppState& state, SaveArgs args) {
    return capture_save(state, std::move(args), needs);
  });
}

}  // namespace tessaril::bridge
