#pragma once
// The sign-in check's service and token store as the program has them: the
// service's GET /v1/users/me, and the token slot mirrored to the credential
// store.
#include "app/token_slot.h"
#include "recorder/recorder.h"
#include "service/net/net_context.h"

namespace tessaril::program {

class ServiceSignIn final : public recorder::SignInService {
 public:
  ServiceSignIn(net::NetContext net, app::TokenSlot& slot) : net_(net), slot_(slot) {}
  boost::asio::awaitable<recorder::WhoAmIAnswer> who_am_i(std::string origin, std::string token) override;
  bool clear_token_if(const std::string& checked) override;

 private:
  net::NetContext net_;
  app::TokenSlot& slot_;
};

}  // namespace tessaril::program
