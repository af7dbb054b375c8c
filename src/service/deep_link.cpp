#include "service/deep_link.h"

#include "runtime/log.h"
#include "runtime/spawn.h"
#include "url/url.h"

#include <algorithm>

namespace tessaril::deep_link {

namespace {

constexpr std::string_view prefix = "tessaril://connect/finish?provider=";

bool is_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A link in its normal written form: the scheme, which is case-insensitive,
// in lower case, and every later byte as it arrived, for the byte-for-byte
// check of the grammar (a normalised host or decoded escapes would pass where
// they must not). Only for a text that parses as an absolute address.
std::string written_form(std::string_view link) {
  const auto colon = link.find(':');
  if (colon == std::string_view::npos) return std::string(link);
  return url::ascii_lower(link.substr(0, colon)) + std::string(link.substr(colon));
}

// Parameters, not captures: they live in the task's own frame.
boost::asio::awaitable<void> finish_task(LinkContext context, std::string url) {
  finish_connection(context, url);
  co_return;
}

}  // namespace

std::optional<FinishLink> parse_finish_link(std::string_view link) {
  if (link.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = link.substr(prefix.size());
  const auto hash = rest.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view provider = rest.substr(0, hash);
  if (std::find(providers.begin(), providers.end(), provider) == providers.end()) return std::nullopt;
  const std::string_view fragment = rest.substr(hash + 1);
  if (fragment.substr(0, 2) != "t=") return std::nullopt;
  const std::string_view code = fragment.substr(2);
  if (code.size() < 16 || code.size() > 128 || !std::all_of(code.begin(), code.end(), is_code_char)) return std::nullopt;
  return FinishLink{std::string(provider), std::string(code)};
}

std::string finish_address(std::string_view portal_base, const FinishLink& link) {
  while (!portal_base.empty() && portal_base.back() == '/') portal_base.remove_suffix(1);
  return std::string(portal_base) + "/connect/finish?provider=" + link.provider + "#t=" + link.code;
}

std::optional<std::string> take_link(LastLinkSlot& last, const runtime::Clock& clock, std::string_view portal_base,
                                     std::string_view link) {
  auto log = log::get("deep_link");
  auto finish = parse_finish_link(link);
  if (!finish) {
    log->warn("refused a tessaril link that is not a connection's finish");
    return std::nullopt;
  }
  std::string address = finish_address(portal_base, *finish);
  const bool taken = last.with([&](std::optional<LastLink>& slot) {
    const auto now = clock.now();
    if (slot && slot->address == address) {
      const auto since = now - slot->taken_at;  // a clock that went back counts as no time
      if (since < repeat_window) return false;
    }
    slot = LastLink{address, now};
    return true;
  });
  if (!taken) {
    log->info("the {} connection's link came again within seconds, so it is taken once", finish->provider);
    return std::nullopt;
  }
  log->info("the {} connection finishes in the app", finish->provider);
  return address;
}

void finish_connection(const LinkContext& context, std::string_view link) {
  auto address = take_link(*context.last, *context.clock, context.portal_base(), link);
  if (!address) return;
  auto app = context.app_state ? context.app_state() : nullptr;
  std::optional<app::RecorderPhase> phase;
  if (app) phase = app->status.with([](const app::DesktopState& s) { return s.phase; });
  if (phase && !app::recording_is_on(*phase)) {
    context.open_portal(*address);
    return;
  }
  log::get("deep_link")->info("a recording is on, so the connection finishes without taking the focus from the call");
  context.open_portal_unfocused(*address);
}

std::optional<std::string> link_of_launch(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return std::nullopt;
  auto url = url::parse_url(arguments[1]);
  if (!url || url->scheme != scheme) return std::nullopt;
  return written_form(arguments[1]);
}

LinkFacility::LinkFacility(const std::vector<std::string>& start_arguments) {
  if (auto link = link_of_launch(start_arguments)) current_ = {*link};
}

void LinkFacility::handle_arguments(const std::vector<std::string>& arguments) {
  auto link = link_of_launch(arguments);
  if (!link) return;
  {
    std::lock_guard lock(mutex_);
    current_ = {*link};
  }
  announce({*link});
}

void LinkFacility::announce(const std::vector<std::string>& urls) {
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& l : listeners) (*l)(urls);
}

std::vector<std::string> LinkFacility::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void LinkFacility::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::make_shared<Listener>(std::move(listener)));
}

void listen(LinkFacility* facility, LinkContext context, boost::asio::any_io_executor tasks) {
  if (!facility) {
    log::get("deep_link")->warn("tessaril links cannot be heard, so a connection started here cannot finish in the app");
    return;
  }
  facility->listen([context = std::move(context), tasks](const std::vector<std::string>& urls) {
    for (const auto& u : urls)
      if (!url::parse_url(u)) return;  // not a list of addresses: the whole event is dropped
    for (const auto& link : urls) runtime::spawn(tasks, finish_task(context, written_form(link)));
  });
}

}  // namespace tessaril::deep_link
