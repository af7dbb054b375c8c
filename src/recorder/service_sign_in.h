#pragma once
// The sign-in check's service and token store as the program has them: the
// service's GET /v1/users/me, and the token slot mirrored to the credential
// store.
#include "recorder/sign_in_service.h"
#include "service/auth/token_slot.h"
#include "service/net/net_context.h"

namespace tessaril::recorder {

class ServiceSignIn final : public SignInService {
 public:
  ServiceSignIn(net::NetContext net, auth::TokenSlot& slot) : net_(net), slot_(slot) {}
  boost::asio::awaitable<WhoAmIAnswer> who_am_i(std::string origin, std::string token) override;
  bool clear_token_if(const std::string& checked) override;

 private:
  net::NetContext net_;
  auth::TokenSlot& slot_;
};

}  // namespace tessaril::recorder
