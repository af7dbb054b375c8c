#include "program/service_sign_in.h"

#include "service/api/endpoints.h"

#include <variant>

namespace tessaril::program {

using recorder::WhoAmIAnswer;
namespace who_am_i = recorder::who_am_i;

boost::asio::awaitable<WhoAmIAnswer> ServiceSignIn::who_am_i(std::string origin, std::string token) {
  auto api = api::new_client(net_, origin, std::move(token));
  auto answer = co_await api::who_am_i(std::move(api));
  if (answer) co_return who_am_i::Account{std::move(answer->email), std::move(answer->transcription_language)};
  if (std::holds_alternative<api::SignedOut>(answer.error())) co_return who_am_i::SignedOut{};
  co_return who_am_i::Failed{api::describe_error(answer.error())};
}

bool ServiceSignIn::clear_token_if(const std::string& checked) { return app::clear_token_if(slot_, checked); }

}  // namespace tessaril::program
