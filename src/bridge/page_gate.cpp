#include "bridge/page_gate.h"

#include "platform/shell.h"
#include "service/net/url_parts.h"
#include "url/url.h"

#include <cmath>

namespace tessaril::bridge {
namespace {

using json::Json;

void answer(platform::PageReply& reply, const CommandResult& result) {
  if (result) {
    reply.resolve(result_text(*result));
  } else {
    reply.reject(result.error());
  }
}

}  // namespace

config::PageKind page_kind(std::string_view origin, std::string_view local_origin, std::string_view portal_origin) {
  if (origin.empty()) return config::PageKind::other;
  if (origin == local_origin) return config::PageKind::local;
  // The engine writes an origin as scheme://host[:port]; the configured one
  // may differ in letter case or name its scheme's default port.
  const auto caller = url::parse_url(origin);
  const auto portal = url::parse_url(portal_origin);
  if (!caller || !portal || !caller->same_origin(*portal)) return config::PageKind::other;
  // A portal address edited by hand to plain http on another computer: anyone
  // on the way could change its pages, so they are granted nothing (the same
  // rule as for sending the token).
  if (portal->scheme != "https" && !net::is_loopback_host(portal->host)) return config::PageKind::other;
  return config::PageKind::portal;
}

PageGate::PageGate(const config::PermissionTable& table, Dispatcher& dispatcher, platform::Shell& shell, Origins origins)
    : table_(table), dispatcher_(dispatcher), shell_(shell), origins_(std::move(origins)) {}

void PageGate::handle(platform::PageCall call, platform::PageReply reply) {
  const std::string portal = origins_.portal ? origins_.portal() : std::string();
  const config::Caller caller{call.window, call.webview, page_kind(call.origin, origins_.local, portal)};
  if (auto allowed = table_.check(call.command, caller); !allowed) {
    reply.reject(allowed.error());
    return;
  }
  if (shell_operation(call, reply)) return;
  const std::string name = call.command;
  if (!dispatcher_.invoke_handler(std::move(call), reply)) reply.reject(not_found_text(name));
}

// The shell's own operations the bridge offers: hearing page events, sending
// one to every page, and reading and setting the calling window's position.
bool PageGate::shell_operation(const platform::PageCall& call, platform::PageReply& reply) {
  const std::string& key = call.command;
  if (key == "event:listen" || key == "event:unlisten") {
    // The bridge's relay keeps the listening itself; here only the grant and
    // the event's name are checked.
    auto event = Args(key, call).text("event");
    answer(reply, event ? CommandResult(Json(nullptr)) : tl::unexpected(event.error()));
    return true;
  }
  if (key == "event:emit") {
    Args args(key, call);
    auto event = args.text("event");
    if (!event) {
      reply.reject(event.error());
      return true;
    }
    auto payload = args.optional("payload");
    if (!payload) {
      reply.reject(payload.error());
      return true;
    }
    auto sent = shell_.emit_all(*event, json::dump_compact(**payload));
    answer(reply, sent ? CommandResult(Json(nullptr)) : tl::unexpected(sent.error()));
    return true;
  }
  if (key == "window:outer_position") {
    auto position = shell_.outer_position(call.window);
    answer(reply, position ? CommandResult(Json{{"x", position->x}, {"y", position->y}})
                           : tl::unexpected(position.error()));
    return true;
  }
  if (key == "window:set_position") {
    Args args(key, call);
    auto x = args.number("x");
    auto y = x ? args.number("y") : x;
    if (!x || !y) {
      reply.reject(!x ? x.error() : y.error());
      return true;
    }
    auto moved = shell_.set_outer_position(
        call.window, platform::PhysicalPoint{static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y))});
    answer(reply, moved ? CommandResult(Json(nullptr)) : tl::unexpected(moved.error()));
    return true;
  }
  return false;
}

}  // namespace tessaril::bridge
