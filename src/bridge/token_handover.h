#pragma once
// The portal hands its sign-in over with set_auth_token: the token goes to
// the token slot and the credential store, the recorder hears of a change,
// and a blank hand-over (the portal signed out) also forgets the portal's
// web session.
#include "bridge/dispatcher.h"
#include "bridge/recording_commands.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tessaril::bridge {

struct TokenHandoverNeeds {
  boost::asio::any_io_executor blocking;  // where the credential store is written
  RecorderSender recorder;                // told of a changed token
  std::function<void()> forget_portal;    // shell::forget_portal with what it needs, posted; never waits
};

// null always: a credential-store failure is logged by the token code, and a
// recorder that has ended is passed over.
boost::asio::awaitable<CommandResult> set_auth_token(app::AppState& state, std::optional<std::string> token,
                                                     const TokenHandoverNeeds& needs);

void register_token_handover(Dispatcher& dispatcher, TokenHandoverNeeds needs);

}  // namespace tessaril::bridge
