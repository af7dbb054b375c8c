#include "shell/app_handle.h"

#include "runtime/spawn.h"
#include "shell/tasks.h"

#include <cstdlib>

namespace tessaril::shell {

void PortalAddress::remember_own(std::string address) {
  std::lock_guard lock(mutex_);
  last_own_ = std::move(address);
}

std::optional<std::string> PortalAddress::last_own() const {
  std::lock_guard lock(mutex_);
  return last_own_;
}

AppHandle::AppHandle(platform::Shell& shell, platform::Opener& opener, runtime::Clock& clock,
                     std::shared_ptr<const TaskExecutors> tasks, runtime::GetEnv env)
    : shell_(shell), opener_(opener), clock_(clock), tasks_(std::move(tasks)), env_(std::move(env)) {}

runtime::GetEnv AppHandle::environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

void AppHandle::manage(std::shared_ptr<app::AppState> state) {
  std::lock_guard lock(state_mutex_);
  if (!state_) state_ = std::move(state);
}

std::shared_ptr<app::AppState> AppHandle::app_state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void spawn(AppHandle& app, boost::asio::awaitable<void> task) { runtime::spawn(app.tasks().tasks, std::move(task)); }

void post_blocking(AppHandle& app, std::function<void()> work) { boost::asio::post(app.tasks().blocking, std::move(work)); }

}  // namespace tessaril::shell
