#pragma once
// An application state for tests of the page commands: files in a temporary
// folder, and the recorder's channel whose receiving end the test keeps.
#include "app/app_state.h"
#include "recorder/recorder.h"
#include "runtime/channel.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tessaril::test {

struct AppStateFixture {
  explicit AppStateFixture(boost::asio::any_io_executor executor, std::optional<std::string> token = std::nullopt,
                           const std::string& name = "state")
      : AppStateFixture(executor, app::TokenSlot(std::move(token)), name) {}
  AppStateFixture(boost::asio::any_io_executor executor, app::TokenSlot token, const std::string& name = "state")
      : dir(name) {
    auto [tx, rx] = runtime::make_channel<recorder::RecorderRequest>(executor, recorder::request_capacity);
    sender = std::move(tx);
    requests = std::move(rx);
    app::AppStateInit init;
    init.data_folder = dir.path();
    init.models_dir = dir / "models";
    init.token = std::move(token);
    state = app::make_app_state(std::move(init));
  }

  TempDir dir;
  runtime::Sender<recorder::RecorderRequest> sender;      // what the recorder's askers hold
  runtime::Receiver<recorder::RecorderRequest> requests;  // what the recorder would take
  std::shared_ptr<app::AppState> state;
};

}  // namespace tessaril::test
