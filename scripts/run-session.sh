#!/usr/bin/env bash
# Inside the private session bus (see run.sh): the fake service, the keyring,
# a notification daemon, the program; a screenshot once the portal is loaded.
set -uo pipefail
mode="${1:-display}"; shift || true
record=0 call=0
program_args=()
for arg in "$@"; do
  case "$arg" in
    --record) record=1 ;;
    --call) call=1 ;;
    *) program_args+=("$arg") ;;
  esac
done
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  # The server refuses to be asked to exit (--disallow-exit): it is ended by its pid.
  if [ "${own_sound:-0}" = 1 ] && [ -f "$XDG_RUNTIME_DIR/pulse/pid" ]; then
    kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" 2>/dev/null
  fi
}
trap cleanup EXIT
# Asked to end (run.sh forwards its Ctrl+C here as SIGTERM): the program is
# ended first, as its tray's Quit ends it (a running recording saved, the
# window placement kept), and waited for; the fake service and the helpers
# it talks to end after it. A second request ends the program at once.
ending=0
end_program() {
  ending=$((ending + 1))
  if [ -z "${app:-}" ] || ! kill -0 "$app" 2>/dev/null; then exit 130; fi
  kill -TERM "$app" 2>/dev/null
  [ "$ending" -gt 1 ] && return
  [ -n "${pause_pid:-}" ] && kill "$pause_pid" 2>/dev/null
  echo "run: asked to end; Tessaril Desktop saves what it must and ends"
  while kill -0 "$app" 2>/dev/null; do wait "$app"; done
  wait "$app"
  status=$?
  echo "run: Tessaril Desktop ended with code $status"
  exit "$status"
}
trap end_program INT TERM
# run.sh asks this script, not the display server and the bus, to end.
echo $$ > "$XDG_RUNTIME_DIR/run-session.pid"

log="$HOME/fake-service.log"
# The fake also stands in for the public website's speech models; the program
# is pointed at them (the built-in website is not reachable from here).
models_source="$HOME/models-source.json"
rm -f "$models_source"
fake_args=(--models-source "$models_source")
{ [ "$record" = 1 ] || [ "$call" = 1 ]; } && fake_args+=(--auto-sign-in)
build/tests/fake_service/tessaril-fake-service "${fake_args[@]}" > "$log" 2>&1 & pids+=($!)
origin=""
for _ in $(seq 100); do
  origin="$(sed -n 's/^fake service listening on //p' "$log" | head -n 1)"
  [ -n "$origin" ] && break
  sleep 0.05
done
[ -n "$origin" ] || { echo "run: the fake service did not start"; cat "$log"; exit 1; }
echo "run: fake service at $origin"

# The portal address is the program's one setting that matters here.
settings_dir="$XDG_CONFIG_HOME/com.tessaril.desktop"
mkdir -p "$settings_dir"
printf '{\n  "app_origin": "%s"\n}' "$origin" > "$settings_dir/settings.json"

if [ "$mode" = virtual ]; then
  openbox >/dev/null 2>&1 & pids+=($!)
fi
# A sound server to record from: yours, else one of this session's own with a
# silent output and a fake microphone.
own_sound=0
if ! pactl info >/dev/null 2>&1; then
  unset PULSE_SERVER PULSE_COOKIE
  if bash scripts/sound-server.sh; then
    own_sound=1
    echo "run: no sound server was reachable, so this session runs one of its own"
  fi
fi
printf %s run-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
     string:org.freedesktop.Notifications 2>/dev/null | grep -q true; then
  dunst >/dev/null 2>&1 & pids+=($!)
fi

# wait_line <tenths of a second> <pattern> <file>: until a line of the file matches.
wait_line() {
  for _ in $(seq "$1"); do
    grep -q "$2" "$3" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
screenshot() { build/tests/support/tessaril_screen_shot | pnmtopng > "$1" 2>/dev/null; }
# pause <seconds>: a sleep that a request to end cuts short (a trap waits for
# a command in the foreground to finish, not for the wait built-in).
pause() { sleep "$1" & pause_pid=$!; wait "$pause_pid"; }

TESSARIL_MODELS_SOURCE="$models_source" build/tessaril-desktop "${program_args[@]}" & app=$!
pids+=($app)
echo "run: Tessaril Desktop started (pid $app); its log is in $XDG_DATA_HOME/com.tessaril.desktop/logs/tessaril.log"

# The portal has loaded once the fake service has served its start page and
# the loading screen has come down; the status strip comes in under it as
# soon as the page says the portal has no bar of its own.
shot="$HOME/screenshot.png"
app_log="$XDG_DATA_HOME/com.tessaril.desktop/logs/tessaril.log"
for _ in $(seq 300); do
  if grep -q '^GET /dashboard' "$log"; then
    wait_line 250 'the loading screen comes down' "$app_log"
    pause 3
    screenshot "$shot" && echo "run: the portal has loaded; screenshot saved to $shot"
    break
  fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done

if [ "$record" = 1 ] && kill -0 "$app" 2>/dev/null; then
  # Signed in by the stand-in portal, the record shortcut starts a recording;
  # spoken words then play into the sound output (the call's side).
  wait_line 300 '^GET /v1/users/me \[desktop\]$' "$log"
  pause 1
  xdotool key --clearmodifiers ctrl+alt+shift+r 2>/dev/null
  if wait_line 200 'recording started: session' "$app_log"; then
    echo "run: recording (the record shortcut started it; Stop is in the strip and the tray)"
    speech="$HOME/speech.wav"
    espeak-ng -w "$speech" "Hello from the other side of the call. This is what they say." >/dev/null 2>&1 \
      && paplay "$speech" 2>/dev/null
    pause 1
    screenshot "$HOME/recording.png" && echo "run: screenshot of the recording saved to $HOME/recording.png"
  else
    echo "run: the recording did not start; see the log"
  fi
fi

if [ "$call" = 1 ] && kill -0 "$app" 2>/dev/null; then
  # Signed in by the stand-in portal, a stand-in call program named zoom takes
  # the microphone: the program sees a Zoom call, records it by itself 3 s
  # later, saves the recording 15 s after the call has ended, and says 20 s
  # after that that the meeting's report is ready.
  wait_line 300 '^GET /v1/users/me \[desktop\]$' "$log"
  pause 3  # the status strip comes back under the signed-in portal
  calls="$HOME/calls"
  mkdir -p "$calls"
  rm -f "$calls/zoom" "$calls/zoom.in"
  cp build/tests/support/tessaril_stand_in "$calls/zoom"
  mkfifo "$calls/zoom.in"
  # Its input is a pipe it holds open itself; it runs until it is ended.
  "$calls/zoom" --record @DEFAULT_SOURCE@ <> "$calls/zoom.in" > "$calls/zoom.out" 2>&1 & zoom=$!
  pids+=($zoom)
  echo "run: a stand-in Zoom call is on (a program named zoom records from the microphone)"
  wait_line 100 'call seen: Zoom' "$app_log"
  pause 1
  screenshot "$HOME/call-seen.png" && echo "run: the call is seen; screenshot saved to $HOME/call-seen.png"
  if wait_line 200 'recording started: session' "$app_log"; then
    echo "run: recording the call (it started by itself)"
    pause 3
    screenshot "$HOME/call.png" && echo "run: screenshot of the recording saved to $HOME/call.png"
    # The user goes back to their call: with the Tessaril window minimised, the
    # floating bar stands in the work area's bottom-right corner.
    tessaril_window="$(xdotool search --all --pid "$app" --onlyvisible --name '^Tessaril$' 2>/dev/null | head -n 1)"
    if [ -n "$tessaril_window" ] && xdotool windowminimize "$tessaril_window" 2>/dev/null; then
      pause 3
      screenshot "$HOME/bar.png" && echo "run: the Tessaril window is minimised; the floating bar's screenshot saved to $HOME/bar.png"
      xdotool windowactivate "$tessaril_window" 2>/dev/null || true
    fi
    pause 17
    kill "$zoom" 2>/dev/null
    echo "run: the stand-in call has ended; the recording is saved 15 s later"
    if wait_line 300 '^PATCH /v1/meeting-sessions/' "$log"; then
      echo "run: the call's recording is saved; its report is looked for 20 s later"
      if wait_line 450 'the report of session .* is ready$' "$app_log"; then
        pause 1
        screenshot "$HOME/report-ready.png" \
          && echo "run: the report is ready, and a notification says so (a click opens it); screenshot saved to $HOME/report-ready.png"
      fi
    fi
  else
    echo "run: the call's recording did not start; see the log"
  fi
fi

if [ "$mode" = virtual ]; then
  echo "run: on a virtual display; press Ctrl+C to end"
fi
wait "$app"
status=$?
echo "run: Tessaril Desktop ended with code $status"
exit "$status"
