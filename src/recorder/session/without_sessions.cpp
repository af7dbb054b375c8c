#include "recorder/session/without_sessions.h"

namespace tessaril::recorder {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::string>> WithoutSessions::start_session(RecorderCore&, std::optional<CallToRecord>,
                                                                           std::optional<std::string>, StartOrigin) {
  co_return std::optional<std::string>(recording_unbuilt_text);
}

asio::awaitable<void> WithoutSessions::stop_session(RecorderCore& core, std::optional<EndNotice>) {
  core.session.reset();
  co_return;
}

asio::awaitable<runtime::Result<>> WithoutSessions::start_by_hand(RecorderCore&, std::optional<std::string>,
                                                                  StartOrigin) {
  co_return tl::unexpected(std::string(recording_unbuilt_text));
}

}  // namespace tessaril::recorder
