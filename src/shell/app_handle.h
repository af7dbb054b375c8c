#pragma once
// The application handle: what the window code reaches the rest of the
// program through. One lives for the whole run and is handed down by
// reference; tasks started from it hold that reference.
#include "runtime/env.h"
#include "shell/window_records.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessaril::app {
class AppState;
class Notifier;
}  // namespace tessaril::app
namespace tessaril::platform {
class Shell;
class Opener;
}  // namespace tessaril::platform
namespace tessaril::runtime {
class Clock;
}

namespace tessaril::shell {

struct TaskExecutors;  // shell/tasks.h: where tasks and blocking work run

// Asks whether the portal answers at `url`: any HTTP answer counts, an error or
// no answer within the probe's own limit does not.
using PortalProbe = std::function<boost::asio::awaitable<bool>(std::string url)>;
// Makes a probe with its own client; one serves a whole offline episode.
using PortalProbeMaker = std::function<PortalProbe()>;

class AppHandle {
 public:
  AppHandle(platform::Shell& shell, platform::Opener& opener, runtime::Clock& clock,
            std::shared_ptr<const TaskExecutors> tasks, runtime::GetEnv env = environment());

  // The process environment as it is: a variable set to "" is there, empty.
  static runtime::GetEnv environment();

  platform::Shell& shell() const { return shell_; }
  platform::Opener& opener() const { return opener_; }  // the system's default program for an address
  runtime::Clock& clock() const { return clock_; }
  const TaskExecutors& tasks() const { return *tasks_; }
  const runtime::GetEnv& env() const { return env_; }
  WindowRecords& records() { return records_; }

  // The shared application state, once the setup step has handed it over; the
  // first one handed over is kept.
  void manage(std::shared_ptr<app::AppState> state);
  std::shared_ptr<app::AppState> app_state() const;

  // How the offline page looks for the portal; set once before the first
  // window is built. Without one the portal never counts as answering.
  void set_portal_probe(PortalProbeMaker maker) { probe_maker_ = std::move(maker); }
  const PortalProbeMaker& portal_probe() const { return probe_maker_; }

  // The program's notifications (a click opens the portal); set once before
  // the first window is built. Without one no notification is shown.
  void set_notifier(app::Notifier& notifier) { notifier_ = &notifier; }
  app::Notifier* notifier() const { return notifier_; }

 private:
  platform::Shell& shell_;
  platform::Opener& opener_;
  runtime::Clock& clock_;
  std::shared_ptr<const TaskExecutors> tasks_;
  runtime::GetEnv env_;
  WindowRecords records_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<app::AppState> state_;
  PortalProbeMaker probe_maker_;
  app::Notifier* notifier_ = nullptr;
};

}  // namespace tessaril::shell
