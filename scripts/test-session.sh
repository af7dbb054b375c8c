#!/usr/bin/env bash
# Inside the private display and session bus: starts the services the tests
# talk to for real, runs CTest, and ends every service it started.
set -uo pipefail
# "test-session.sh JOBS" runs CTest; "test-session.sh -- CMD…" runs CMD instead.
jobs="${1:-2}"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -f "$XDG_RUNTIME_DIR/pulse/pid" ] && kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" 2>/dev/null
  pactl exit >/dev/null 2>&1 || true
}
trap cleanup EXIT

# GTK, WebKit or JavaScriptCore touched off the main thread ends the program
# or test at once, naming the place (platform/linux/gtk_shell.h).
export TESSARIL_THREAD_CHECK=strict

# A window manager that keeps the sizes and places programs ask for.
openbox >/dev/null 2>&1 & pids+=($!)
# Wait until it manages the screen, so window tests see its frames and placements.
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# Sound: a default output sink and a fake microphone fed from a second sink.
bash "$(dirname "${BASH_SOURCE[0]}")/sound-server.sh" || echo "test-session: the sound server did not start"

# The Secret Service, unlocked for this run.
printf %s ci-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true

# The notification daemon, started by hand so it has the display.
dunst >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.Notifications 2>/dev/null | grep -q true; then break; fi
  sleep 0.1
done

if [ "$jobs" = "--" ]; then
  shift
  "$@"
else
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
fi
