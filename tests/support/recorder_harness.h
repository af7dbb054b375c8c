#pragma once
// A recorder on a test-driven io_context with a manual clock, an application
// state over a private folder and the recorder's test doubles. The shell has a
// main thread of its own, so a call that would wait for it from the recorder's
// worker fails the test; settling also waits for that thread.
#include "support/io_fixture.h"
#include "support/temp_dir.h"
#include "support/recorder_doubles.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessaril::test {

struct RecorderHarnessOptions {
  app::Settings settings = app::settings::default_settings();
  app::LocalState local_state;
  std::optional<std::string> token = std::string("token-1");
  std::shared_ptr<platform::CredentialEntry> credential;  // none: the token lives in memory only
  // False: the shell has no main thread of its own (for a test that runs the
  // real shell on its own thread and uses only the other doubles).
  bool own_main_thread = true;
};

class RecorderHarness : public IoFixture {
 public:
  explicit RecorderHarness(RecorderHarnessOptions options = {});
  ~RecorderHarness();

  TempDir home{"recorder"};
  std::filesystem::path folder = home.path();
  std::shared_ptr<app::AppState> state;
  runtime::Sender<recorder::RecorderRequest> requests;    // what the recorder's askers hold
  runtime::Receiver<recorder::RecorderRequest> receiver;
  FakeShell shell;
  FakeTray tray;
  FakeBar bar{shell};
  FakeMainWindow main_window{shell};
  FakeCaptureShortcut capture;
  FakePortalGuard portal;
  FakeNotifier notifier;
  FakeAudio audio;
  FakeUpdates updates;
  FakeWindows windows;
  std::unique_ptr<FakeSignIn> sign_in;
  recorder::SignInService* sign_in_service = nullptr;  // set: used instead of the fake
  // Set before the core is made: the recorder's blocking pool, in place of the test's loop.
  std::optional<boost::asio::any_io_executor> blocking_pool;
  app::ProcessWide process;
  FakeRoutines routines;

  recorder::RecorderNeeds needs();
  // A recorder record for calling its routines directly.
  recorder::RecorderCore& core();
  // Starts the recorder task with the channel's receiving end.
  void start_recorder();

  // A held lobby capture: an engine of the fake audio and a pump thread on the
  // clock, handed to the recorder's blocking pool when it is dropped.
  std::unique_ptr<recorder::LobbyHold> lobby_hold();

  // Puts a running session in place with an open capture and shows it recording.
  recorder::RecordingSession& put_session(recorder::RecorderCore& core, const std::string& id,
                                          std::optional<recorder::CallKey> call = {});
  recorder::RecordingSession& put_session(const std::string& id, std::optional<recorder::CallKey> call = {}) {
    return put_session(this->core(), id, std::move(call));
  }

  // Runs handlers until none is ready, also until the shell's own main thread
  // has run what was posted to it and nothing it handed back is left (what
  // `settle` does too).
  void settle_with_main_thread() { settle(); }

  // Runs the coroutine to its end (time does not move) and gives its result.
  template <typename T>
  T await(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    boost::asio::co_spawn(io, store_result(std::move(task), &out), boost::asio::detached);
    settle_with_main_thread();
    if (!out) throw std::runtime_error("the task did not end");
    return std::move(*out);
  }
  void await(boost::asio::awaitable<void> task) {
    bool done = false;
    boost::asio::co_spawn(io, mark_done(std::move(task), &done), boost::asio::detached);
    settle_with_main_thread();
    if (!done) throw std::runtime_error("the task did not end");
  }

  // Coroutines that keep what they need in their own frame (a lambda's captures
  // would not outlive the lambda).
  template <typename T>
  static boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
  }
  static boost::asio::awaitable<void> mark_done(boost::asio::awaitable<void> task, bool* done) {
    co_await std::move(task);
    *done = true;
  }

  void set_settings(const std::function<void(app::Settings&)>& change);

  // What reached the portal web view once the main thread has run what it was
  // handed: the payloads of one page event, and the scripts.
  std::vector<std::string> payloads(const std::string& event);
  std::vector<std::string> portal_scripts();
  app::DesktopState status() const { return state->status.copy(); }

 private:
  std::unique_ptr<recorder::RecorderCore> core_;
};

}  // namespace tessaril::test
