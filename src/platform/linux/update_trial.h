#pragma once
// A new version's trial. The install leaves a record `trial` in the install
// root (the version that ran and the new one), locked by whoever watches the
// trial. The version that ran starts the new one in its own place, and a
// watcher of its own program beside it; the new version, once it has come
// up, removes the record and tells the watcher. A new version that ends
// first, or has not said so within the trial's limit, is ended; `current`
// goes back to the version that ran, the new folder and the record go, and
// the version that ran starts again, told that the update failed. The
// single-instance claim goes through it all: the watcher holds it too, and
// hands it to the version that ran when it comes back. A start that finds
// its own version's record unlocked (nobody watches it: the computer went off
// during the trial) goes back the same way, once the version that ran is
// known to start. A wait of the new version for the user (a keyring that asks
// to be unlocked) is no part of the limit: the new version tells its watcher
// when it begins and ends.
#include "platform/exec_handover.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/thread_wait.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaril::platform::linux_install {

// The descriptor a start on trial was given to say it has come up
// (`update_trial_argument` <fd>); it is kept from the programs this one
// starts. None for any other start.
std::optional<int> trial_descriptor(int argc, const char* const* argv);

// Said by the new version on trial when it begins (`waiting`) and ends a
// wait for the user: its watcher's clock stands still in between. What
// cannot be said is passed over: a watcher that is gone ends nothing.
void tell_trial_waiting(int descriptor, bool waiting);

// Said by the new version on trial once it has come up: its record goes
// (so no later start goes back) and its watcher hears it on `descriptor`.
// `program` is the running program's real path. Fails only when the record
// stays; a word the watcher does not get is logged. Blocks (files).
[[nodiscard]] runtime::Result<> confirm_trial(const std::filesystem::path& program, const std::string& version,
                                              int descriptor);

// At a start that is no trial's, once it holds the single-instance claim
// and before anything else: when `version`'s trial was never confirmed and
// nobody watches it, the version that ran before it is started in place of
// this process, handed `claim` and told that the update failed, once its
// program answers the check start (`check_start`) within `check_limit`; it
// goes back as it starts. Returns only when it could not be started: then
// nothing was undone, and the error says why (this version goes on, and the
// user is to be told). When this is the version that ran, going back is
// done here: gives true, and this start tells the user the update failed.
// False: nothing to go back from.
[[nodiscard]] runtime::Result<bool> go_back_from_unconfirmed_trial(
    const std::filesystem::path& program, const std::string& version, const ExecHandover& claim = {},
    std::chrono::milliseconds check_limit = std::chrono::milliseconds(10'000));

// How a trial ended, as its watcher saw it.
enum class TrialEnd {
  confirmed,   // the new version came up and said so
  stood_down,  // the version that ran could not start it and goes back itself
  ended,       // the new version ended (or crashed) before it said so
  timed_out,   // it did not say so within the limit
};
// What a trial's watcher hears, changed by the threads that listen.
struct TrialNews {
  runtime::ThreadCondition condition;
  bool confirmed = false, stood_down = false, ended = false;  // under `condition`
  // Since when the new version waits for the user, and how long its earlier
  // waits took; under `condition`.
  std::optional<runtime::MonoTime> waiting_since;
  std::chrono::nanoseconds waited{0};
  // Heard at `at`; outside `condition`.
  void wait_begins(runtime::MonoTime at);
  void wait_ends(runtime::MonoTime at);
};
// Waits for the trial that began at `started` to end: what the new version
// said first, else its end, else the limit on `clock`, which its waits for
// the user put off by as long as they took. A plain thread only.
TrialEnd await_trial(runtime::Clock& clock, runtime::MonoTime started, std::chrono::milliseconds limit,
                     const TrialNews& news);

// The watcher's own start (`update_watch_argument` and what follows it):
// gives its exit code, or starts the version that ran in its place after
// going back.
int watch_trial(int argc, const char* const* argv);

// What the installer uses of the trial.

// A trial's record: the version that ran and the one on trial, a line each.
struct TrialRecord {
  std::string from, to;
};

// Writes the record whole (a file of its own renamed into place) and gives
// it open and locked: the lock says somebody answers for the trial.
[[nodiscard]] runtime::Result<int> write_trial(const std::filesystem::path& root, const TrialRecord& record);

// Removes the record when it is the trial of `to`.
void remove_trial(const std::filesystem::path& root, const std::string& to);

// The version that ran before the trial of `to` is what starts again:
// `current` on `from`, the folder of `to` (unless a process still runs from
// it) and its trial record gone.
[[nodiscard]] runtime::Result<> undo_trial(const std::filesystem::path& root, const std::string& from,
                                           const std::string& to);

// A descriptor of this very process: it stays this process's through an
// exec, and tells whoever holds it when the process has ended.
int descriptor_of_self();

// Said by the version that ran when it could not start the new one and
// goes back itself: the watcher then only ends.
bool tell_watcher_to_stand_down(int said);

// What a watcher is started with.
struct WatcherStart {
  std::filesystem::path watcher;  // the program that watches
  std::filesystem::path back;     // the program that ran, which starts again on a way back
  std::filesystem::path root;
  std::string from, to;
  int said = -1;  // where the new version says it has come up
  int self = -1;  // `descriptor_of_self` of the process that becomes the new version
  int lock = -1;  // the record, locked
  std::chrono::milliseconds limit{};
  ExecHandover claim;  // the single-instance claim, held by the watcher too
};

// The watcher, in a session of its own (a terminal's Ctrl+C meant for the
// program does not end it) and no child of anyone who waits for it. The
// error says why it could not be started.
[[nodiscard]] runtime::Result<> start_watcher(const WatcherStart& start);

}  // namespace tessaril::platform::linux_install
