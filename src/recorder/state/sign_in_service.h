#pragma once
// What the sign-in check needs of the service and of the token store: who the
// token belongs to, and storing a new token (none signs out).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <variant>

namespace tessaril::recorder {

namespace who_am_i {
struct Account {
  std::string email;                                   // empty when the service gave none
  std::optional<std::string> transcription_language;
};
struct SignedOut {};  // the service refused the token (HTTP 401)
struct Failed {
  std::string text;  // the error's display text
};
}  // namespace who_am_i
using WhoAmIAnswer = std::variant<who_am_i::Account, who_am_i::SignedOut, who_am_i::Failed>;

class SignInService {
 public:
  virtual ~SignInService() = default;
  // GET {origin}/v1/users/me with the token.
  virtual boost::asio::awaitable<WhoAmIAnswer> who_am_i(std::string origin, std::string token) = 0;
  // Signs out (the held token and the credential store's copy removed) only
  // while the held token is still `checked`, the one the service refused; a
  // token handed over meanwhile stays. True when it signed out.
  virtual bool clear_token_if(const std::string& checked) = 0;
};

}  // namespace tessaril::recorder
