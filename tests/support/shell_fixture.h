#pragma once
// The window code on the fake shell: an application handle whose tasks run on
// the test's own io_context and whose blocking work runs on the fixture's
// stand-in of the blocking pool, on a manual clock, with an environment the
// test sets and, when asked for, an application state kept in a fresh folder.
// The shell has a main thread of its own, so a task that waits for it fails
// the test (the blocking pool may); the test's own window work goes there
// through `on_main`.
#include "app/app_state.h"
#include "shell/app_handle.h"
#include "shell/tasks.h"
#include "support/fake_shell.h"
#include "support/io_fixture.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessaril::test {

struct ShellFixture {
  ShellFixture() { run_own_main_thread(); }
  ShellFixture(const ShellFixture&) = delete;
  ShellFixture& operator=(const ShellFixture&) = delete;

  FakeShell shell;
  RecordingOpener opener;
  IoFixture io;
  std::map<std::string, std::string> env;
  std::shared_ptr<shell::TaskExecutors> tasks =
      std::make_shared<shell::TaskExecutors>(shell::TaskExecutors{io.io.get_executor(), io.pool.get_executor()});
  shell::AppHandle app{shell, opener, io.clock, tasks, [this](const char* name) -> std::optional<std::string> {
                         auto it = env.find(name);
                         if (it == env.end()) return std::nullopt;
                         return it->second;
                       }};
  TempDir temp{"shell"};
  const std::filesystem::path folder = temp.path();
  std::shared_ptr<app::AppState> state;

  // Hands the window code an application state with these settings and this
  // remembered placement; window.json goes into `folder`.
  app::AppState& manage_state(app::Settings settings = app::settings::default_settings(),
                              std::optional<app::Placement> placement = std::nullopt) {
    app::AppStateInit init;
    init.data_folder = folder;
    init.models_dir = folder / "models";
    init.settings = std::move(settings);
    init.placement = placement;
    state = app::make_app_state(std::move(init));
    app.manage(state);
    return *state;
  }

  // Gives the shell a main thread of its own (FakeShell::run_own_main_thread),
  // which settling then waits for; the fixture starts with it.
  void run_own_main_thread() {
    shell.run_own_main_thread();
    io.main_thread = shell.drainer();
  }
  // Runs the test's own window work on the shell's main thread and waits for it.
  template <typename Fn>
  auto on_main(Fn fn) -> decltype(fn()) {
    return shell.run_on_main(std::move(fn));
  }
  ~ShellFixture() { shell.stop_own_main_thread(); }  // its work refers to what goes first

  void settle() { io.settle(); }
};

}  // namespace tessaril::test
