#include "companion/bar_seal.h"

#include "app/app_state.h"
#include "app/settings.h"
#include "app/token_slot.h"
#include "platform/on_main.h"
#include "platform/shell.h"
#include "runtime/channel.h"
#include "runtime/log.h"
#include "runtime/spawn.h"
#include "service/api/api.h"
#include "url/portal_origin.h"

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>

namespace tessaril::bar_seal {

namespace asio = boost::asio;

namespace {

// One answer of the three, with its place in the order of building.
struct Answered {
  std::size_t index = 0;
  tl::expected<std::string, api::ApiError> body;
};

// One question, as a task of its own: once one of the others has failed,
// nobody takes its answer any more, and it runs to its end unwatched.
asio::awaitable<void> ask(api::Api api, std::string path, std::size_t index, runtime::Sender<Answered> out) {
  auto request = api::request("GET", api.origin + path);
  auto sending = api::send(std::move(api), std::move(request));
  auto body = co_await std::move(sending);  // named: the co_await rule
  (void)out.try_send(Answered{index, std::move(body)});  // closed: the asking has ended
}

nlohmann::json parse(std::string_view body) { return nlohmann::json::parse(body, nullptr, false); }

bool is_true(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::uint64_t token_digest(std::string_view token) {
  // SipHash-1-3: one compression round and three finalisation rounds.
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  std::size_t size = 8;
  const std::array<unsigned char, 16> key{};
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  const bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(token.data()), token.size()) &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size()) && written == out.size();
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  // Without the library's SipHash nothing can match: every asking goes to the service.
  if (!ok) return 0;
  std::uint64_t digest = 0;
  for (std::size_t i = 0; i < out.size(); ++i) digest |= std::uint64_t{out[i]} << (8 * i);  // little-endian
  return digest;
}

bool decide(std::string_view access, std::string_view auth_me, std::string_view users_me) {
  const auto a = parse(access);
  const auto me = parse(auth_me);
  const auto user = parse(users_me);
  if (a.is_discarded() || me.is_discarded() || user.is_discarded()) return false;
  if (!a.is_object() || !is_true(a, "seal")) return false;
  if (me.is_object() && (is_true(me, "calm_mode") || is_true(me, "is_admin"))) return false;
  // A pointer that reaches nothing leaves the seal on.
  const nlohmann::json::json_pointer pointer{std::string(seal_off_pointer)};
  if (user.contains(pointer)) {
    const auto& off = user.at(pointer);
    if (off.is_boolean() && off.get<bool>()) return false;
  }
  return true;
}

asio::awaitable<bool> answer(std::string window, app::AppState& state, SealNeeds needs) {
  if (window != bar_label || !needs.net.clock || !needs.shell) co_return false;
  auto token = app::stored_token(state.token);
  if (!token) co_return false;
  runtime::Clock& clock = *needs.net.clock;
  const std::uint64_t digest = token_digest(*token);

  std::optional<bool> show = needs.memory.fresh(digest, clock.now());
  if (!show) {
    const auto settings = app::settings::snapshot(state.settings);
    auto api = api::new_client(needs.net, url::portal_origin(settings.app_origin), std::move(*token));
    auto ex = co_await asio::this_coro::executor;
    auto channel = runtime::make_channel<Answered>(ex, 3);
    runtime::Receiver<Answered> receiver = std::move(channel.second);
    {
      // Only the questions hold the sending end: should all of them end without a word, the wait ends too.
      runtime::Sender<Answered> sender = std::move(channel.first);
      const std::string_view paths[] = {access_path, auth_me_path, users_me_path};
      for (std::size_t i = 0; i < 3; ++i) runtime::spawn(ex, ask(api, std::string(paths[i]), i, sender));
    }

    std::array<std::string, 3> bodies;
    for (std::size_t got = 0; got < 3; ++got) {
      auto receiving = receiver.receive();
      auto next = co_await std::move(receiving);
      if (!next) {
        log::get("bar_seal")->info("the seal's answers did not come ({}); the bar keeps its dot", "no answer");
        co_return false;
      }
      if (!next->body) {
        log::get("bar_seal")->info("the seal's answers did not come ({}); the bar keeps its dot",
                       api::describe_error(next->body.error()));
        co_return false;
      }
      bodies[next->index] = std::move(*next->body);
    }
    show = decide(bodies[0], bodies[1], bodies[2]);
    needs.memory.remember(digest, clock.now(), *show);
  }
  if (!*show) co_return false;

  platform::Shell& shell = *needs.shell;
  auto protecting = platform::on_main(shell, [&shell, window] { return shell.exclude_from_capture(window); });
  const auto protected_ = co_await std::move(protecting);
  if (!protected_) {
    log::get("bar_seal")->warn("the bar could not be kept out of screen shares ({}); no seal on it", protected_.error());
    co_return false;
  }
  co_return true;
}

}  // namespace tessaril::bar_seal
