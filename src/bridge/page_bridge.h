#pragma once
// The program's side of the page bridge for the whole run: the dispatcher
// with every page command whose body is built, behind the gate that checks
// each call against the permission table, installed as the shell's page-call
// handler.
#include "bridge/detection_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/page_gate.h"
#include "bridge/recording_commands.h"
#include "runtime/result.h"
#include "service/net/net_context.h"
#include "shell/forget_portal.h"
#include "update/self_updater.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaril::app {
struct ProcessWide;
}
namespace tessaril::shell {
class AppHandle;
}
namespace tessaril::resume {
class CardDesk;
}
namespace tessaril::platform {
class WorkWindows;
}
namespace tessaril::net {
struct NetContext;
}

namespace tessaril::bridge {

struct PageBridgeNeeds {
  shell::AppHandle& app;                   // the shell, the opener, the executors, the managed state
  app::ProcessWide& process;               // the portal theme flag
  const config::PermissionTable& table;    // from the application context
  RecorderSender recorder;                 // the recorder's request channel
  shell::CloseCoach close_coach;           // the coaching window's own close; empty until it is built
  DetectionNeeds detection;                // call detection and the microphones; unset: not registered
  // What set_settings carries out besides the record (empty ones are skipped).
  std::function<runtime::Result<>(bool on)> apply_launch_at_login = {};
  std::function<void()> mark_log_shipped = {};
  std::function<void()> watch_shortcut = {};  // the record shortcut brought in line, after every save
  update::UpdaterInputs updater = {};          // where updates come from and the key they are signed with
  std::optional<net::NetContext> service_net = {};  // the service's requests; unset: bar_seal not registered
  // The "Back to your work" card's slot and the user's windows; unset: its commands are not registered.
  resume::CardDesk* card_desk = nullptr;
  platform::WorkWindows* work_windows = nullptr;
};


class PageBridge {
 public:
  // Registers the commands and becomes the shell's page-call handler.
  explicit PageBridge(PageBridgeNeeds needs);
  ~PageBridge();  // stops being the handler: later calls are refused
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  Dispatcher& dispatcher() { return dispatcher_; }

 private:
  PageBridgeNeeds needs_;
  Dispatcher dispatcher_;
  PageGate gate_;
};

// The page commands built so far, each registered in its own way (in place
// or as a task). A command not registered answers as unknown.
void register_page_commands(Dispatcher& dispatcher, const PageBridgeNeeds& needs);

}  // namespace tessaril::bridge
