#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (C++ and page tests,
# all registered with CTest), in a private home with its own X display,
# session bus, sound server, keyring and notification daemon.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
jobs="${JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
ninja -C build -j"$jobs"

# Nothing the tests start may read or write the real home; the variables are
# set before the session bus starts, as D-Bus-activated services take its environment.
test_home="$(mktemp -d /tmp/tessaril-test-home.XXXXXX)"
trap 'rm -rf "$test_home"' EXIT
export HOME="$test_home" XDG_RUNTIME_DIR="$test_home/run" XDG_CONFIG_HOME="$test_home/.config" \
       XDG_CACHE_HOME="$test_home/.cache" XDG_DATA_HOME="$test_home/.local/share" \
       XDG_CONFIG_DIRS="$test_home/etc-xdg" XDG_STATE_HOME="$test_home/.local/state"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER || true

xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- bash scripts/test-session.sh "$jobs"
