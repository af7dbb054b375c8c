#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (C++ and page tests,
# all registered with CTest), in a private home with its own X display,
# session bus, sound server, keyring and notification daemon. At its end it
# prints how long each stage took.
#
# JOBS sets the parallelism of the build and the tests (default: the
# processors this process may run on, so `taskset` limits it too).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

jobs="${JOBS:-$(nproc)}"
stage_names=()
stage_times=()
# stage <name> <command...>: runs the command and keeps its time for the summary.
stage() {
  local name="$1" start="$EPOCHREALTIME" rc=0
  shift
  "$@" || rc=$?
  stage_names+=("$name")
  stage_times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')")
  return "$rc"
}
test_home=""
finish() {
  local rc=$?
  [ -n "$test_home" ] && rm -rf "$test_home"
  echo
  echo "test.sh: stage times (JOBS=$jobs)"
  local total=0 i
  for i in "${!stage_names[@]}"; do
    printf '  %-10s %8.1f s  %5.1f min\n' "${stage_names[$i]}" "${stage_times[$i]}" \
      "$(awk -v s="${stage_times[$i]}" 'BEGIN { print s / 60 }')"
    total="$(awk -v a="$total" -v b="${stage_times[$i]}" 'BEGIN { print a + b }')"
  done
  printf '  %-10s %8.1f s  %5.1f min\n' total "$total" "$(awk -v s="$total" 'BEGIN { print s / 60 }')"
  exit "$rc"
}
trap finish EXIT

stage packages bash scripts/setup.sh

# The one configuration of build/, shared with run.sh and bench.sh.
. scripts/configure.sh
stage configure configure_build
stage build ninja -C build -j"$jobs"

# Nothing the tests start may read or write the real home; the variables are
# set before the session bus starts, as D-Bus-activated services take its environment.
test_home="$(mktemp -d /tmp/tessaril-test-home.XXXXXX)"
export HOME="$test_home" XDG_RUNTIME_DIR="$test_home/run" XDG_CONFIG_HOME="$test_home/.config" \
       XDG_CACHE_HOME="$test_home/.cache" XDG_DATA_HOME="$test_home/.local/share" \
       XDG_CONFIG_DIRS="$test_home/etc-xdg" XDG_STATE_HOME="$test_home/.local/state"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER || true

stage tests xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- bash scripts/test-session.sh "$jobs"
