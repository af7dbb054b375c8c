#!/usr/bin/env bash
# Installs what is needed, builds, starts the loopback fake of the service and
# runs Tessaril Desktop against it in a private home: on your display, or on a
# virtual one (Xvfb with openbox) when there is none. Once the portal has
# loaded it saves a screenshot and says where. Ctrl+C (or closing the program
# with Quit in its tray menu) ends everything this command started.
#   bash scripts/run.sh [--record | --call] [program arguments…]
# --record signs in through the stand-in portal, starts a recording with the
# record shortcut, plays spoken words into the sound output and saves a
# screenshot of the recording; --call signs in the same way and starts a
# stand-in Zoom call, which the program sees, records by itself and saves once
# the call ends, with screenshots of the call seen and recorded (see README.md).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh
# Configured as the tests and benchmarks configure it: after them this builds nothing more.
. scripts/configure.sh
configure_build
ninja -C build -j"${JOBS:-$(nproc)}" tessaril-desktop tessaril-fake-service tessaril_stand_in tessaril_screen_shot

# Your sound server stays reachable from the private home (none: the session starts one of its own).
if [ -z "${PULSE_SERVER:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ]; then
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  cookie="${XDG_CONFIG_HOME:-$HOME/.config}/pulse/cookie"
  [ -f "$cookie" ] && export PULSE_COOKIE="$cookie"
fi

run_home="${TESSARIL_RUN_HOME:-$here/build/run-home}"
mkdir -p "$run_home"
export HOME="$run_home" XDG_CONFIG_HOME="$run_home/.config" XDG_CACHE_HOME="$run_home/.cache" \
       XDG_DATA_HOME="$run_home/.local/share" XDG_STATE_HOME="$run_home/.local/state" \
       XDG_RUNTIME_DIR="$run_home/run" XDG_CONFIG_DIRS="$run_home/etc-xdg"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY || true
# GTK, WebKit or JavaScriptCore touched off the main thread ends the program
# at once, naming the place (src/platform/linux/gtk_shell.h).
export TESSARIL_THREAD_CHECK=strict

# The session runs in a terminal session of its own (setsid), so Ctrl+C
# reaches this command alone: sent to the whole terminal group, it would end
# the display server and the bus under the program too, which then ended with
# code 1 before it had saved anything. Asked to end, this command asks the
# session script instead, which ends the program as its tray's Quit does,
# waits for it, and then ends the rest; this command waits for all of it.
session_pid_file="$XDG_RUNTIME_DIR/run-session.pid"
rm -f "$session_pid_file"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  setsid dbus-run-session -- bash scripts/run-session.sh display "$@" &
else
  unset DISPLAY
  setsid xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- bash scripts/run-session.sh virtual "$@" &
fi
session=$!
end_session() {
  if [ -s "$session_pid_file" ]; then
    kill -TERM "$(cat "$session_pid_file")" 2>/dev/null || true
  else
    kill -TERM -- "-$session" 2>/dev/null || true  # still starting: nothing to save yet
  fi
}
trap end_session INT TERM HUP
while kill -0 "$session" 2>/dev/null; do wait "$session" || true; done
status=0
wait "$session" || status=$?
exit "$status"
