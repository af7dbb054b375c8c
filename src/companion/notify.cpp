#include "companion/notify.h"

#include "runtime/log.h"
#include "url/url.h"

namespace tessaril::notify {

namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool same_page(std::string_view link, std::string_view shown) {
  auto a = url::parse_url(link);
  auto b = url::parse_url(shown);
  return a && b && a->same_origin(*b) && without_trailing_slashes(a->path) == without_trailing_slashes(b->path);
}

void toast_task(const NotifyContext& context, ToastRequest request) {
  auto log = log::get("notify");
  if (request.link && url::parse_url(*request.link) && context.portal_page_in_front) {
    auto shown = context.portal_page_in_front();
    if (shown && same_page(*request.link, *shown)) {
      log->info("the report is already on screen; no notification");
      return;
    }
  }
  if (!context.notifier) return;
  auto open = context.open_portal;
  auto shown = context.notifier->show({request.title, request.body}, [open, link = request.link] {
    if (open) open(link);
  });
  if (!shown) log->info("notification not shown: {}", shown.error());
}

void spawn_toast(const NotifyContext& context, std::string title, std::string body, std::optional<std::string> link) {
  ToastRequest request{std::move(title), std::move(body), std::move(link)};
  context.run_blocking([context, request = std::move(request)]() mutable { toast_task(context, std::move(request)); });
}

void show(const NotifyContext& context, const std::string& title, const std::string& body) {
  spawn_toast(context, title, body, std::nullopt);
}

}  // namespace tessaril::notify
