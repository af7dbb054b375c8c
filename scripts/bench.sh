#!/usr/bin/env bash
# Installs what is needed, builds, and runs every benchmark (build/bench/bench_*)
# in the same private session as the tests (display, bus, sound server). Each
# benchmark prints its own figure beside a bare baseline measured in the same run.
# `bash scripts/bench.sh NAME…` runs only those (bench_NAME).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
jobs="${JOBS:-$(nproc)}"
# Configured as the tests and the run configure it: after them this builds nothing more.
. scripts/configure.sh
configure_build
ninja -C build -j"$jobs"

bench_home="$(mktemp -d /tmp/tessaril-bench-home.XXXXXX)"
trap 'rm -rf "$bench_home"' EXIT
export HOME="$bench_home" XDG_RUNTIME_DIR="$bench_home/run" XDG_CONFIG_HOME="$bench_home/.config" \
       XDG_CACHE_HOME="$bench_home/.cache" XDG_DATA_HOME="$bench_home/.local/share" \
       XDG_CONFIG_DIRS="$bench_home/etc-xdg" XDG_STATE_HOME="$bench_home/.local/state"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER || true

xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- bash scripts/test-session.sh -- bash scripts/run-benchmarks.sh "$@"
