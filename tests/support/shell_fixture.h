#pragma once
// The window code on the fake shell: an application handle whose tasks and
// blocking work run on the test's own io_context, on a manual clock, with an
// environment the test sets and, when asked for, an application state kept in
// a fresh folder.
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
  FakeShell shell;
  RecordingOpener opener;
  IoFixture io;
  std::map<std::string, std::string> env;
  std::shared_ptr<shell::TaskExecutors> tasks =
      std::make_shared<shell::TaskExecutors>(shell::TaskExecutors{io.io.get_executor(), io.io.get_executor()});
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
  // which settling then waits for.
  void run_own_main_thread() {
    shell.run_own_main_thread();
    io.main_thread = shell.drainer();
  }
  ~ShellFixture() { shell.stop_own_main_thread(); }  // its work refers to what goes first

  void settle() { io.settle(); }
};

}  // namespace tessaril::test
