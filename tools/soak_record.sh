#!/usr/bin/env bash
# A soak of the recorder: records again and again against the loopback fake,
# the way a person and their calls would, and counts the program's deaths.
#
#   bash tools/soak_record.sh [--recordings N] [--restart-every N] [--build DIR] [--out DIR] [--seed N]
#
# Each recording starts one of five ways (the record shortcut, Record in the
# status strip, Start recording in the recorder panel, the tray, a stand-in
# Zoom call recorded by itself) and stops one of five ways (the shortcut's two
# presses, Stop in the strip, in the panel, in the tray, the call's end). Now
# and then the fake stalls the audio socket (it stops reading, for the
# program's send limit to find) or cuts or resets it. The program starts again
# every 15 recordings (the speech models' passes are timed from its start;
# --restart-every sets how many, and 0 keeps one program alive across all of
# them, so that a life of hours is soaked too), and, with the built-in website
# unreachable, its speech-model downloads fail as they do for a user without
# network. Every start has the main-thread check on (TESSARIL_THREAD_CHECK=strict).
# A press in the status strip waits until the strip is on screen, as a person
# sees it before clicking it.
#
# A death is counted with its exit code and its last log lines; the program is
# started again and the soak goes on. The summary line at the end reads
#   soak: <recordings> recordings, <deaths> deaths (<codes>)
# and the exit code is 0 only with no death. Run from anywhere; it makes a
# private home, display, session bus and sound server of its own (no build:
# build tessaril-desktop, tessaril-fake-service, tessaril_stand_in and
# tessaril_screen_shot first).
# For an AddressSanitizer build, point --build at it and give the program
# SOAK_ENV=Malloc=1, which sends WebKit's own allocator to the system's so the
# sanitizer sees its frees too.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
recordings=300 restart_every=15 build="$here/build" out="" seed="${RANDOM}"
while [ $# -gt 0 ]; do
  case "$1" in
    --recordings) recordings="$2"; shift 2 ;;
    --restart-every) restart_every="$2"; shift 2 ;;
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --inside) inside=1; shift ;;
    *) echo "usage: $0 [--recordings N] [--restart-every N] [--build DIR] [--out DIR] [--seed N]"; exit 2 ;;
  esac
done

if [ -z "${inside:-}" ]; then
  out="${out:-$(mktemp -d /tmp/tessaril-soak.XXXXXX)}"
  mkdir -p "$out"
  out="$(cd "$out" && pwd)"
  h="$(mktemp -d /tmp/tessaril-soak-home.XXXXXX)"
  echo "soak: output in $out"
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER -u WAYLAND_DISPLAY \
      HOME="$h" XDG_RUNTIME_DIR="$h/run" XDG_CONFIG_HOME="$h/.config" XDG_CACHE_HOME="$h/.cache" \
      XDG_DATA_HOME="$h/.local/share" XDG_CONFIG_DIRS="$h/etc-xdg" XDG_STATE_HOME="$h/.local/state" \
      bash -c 'mkdir -p -m 700 "$XDG_RUNTIME_DIR"; cd "$0"; exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
               dbus-run-session -- bash scripts/test-session.sh -- bash tools/soak_record.sh --inside "$@"' \
      "$here" --recordings "$recordings" --restart-every "$restart_every" --build "$build" --out "$out" --seed "$seed"
  status=$?
  rm -rf "$h"
  exit "$status"
fi

RANDOM="$seed"
# SOAK_TRACE=1: every step of this script into <out>/trace.
if [ -n "${SOAK_TRACE:-}" ]; then exec {trace}>"$out/trace"; BASH_XTRACEFD=$trace; PS4='+ $SECONDS '; set -x; fi
program="$build/tessaril-desktop" fake="$build/tests/fake_service/tessaril-fake-service"
stand_in="$build/tests/support/tessaril_stand_in" screen_shot="$build/tests/support/tessaril_screen_shot"
for f in "$program" "$fake" "$stand_in" "$screen_shot"; do [ -x "$f" ] || { echo "soak: $f is not built"; exit 2; }; done
probe="$here/tests/program/page_text.py"
home="$HOME"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
config="$XDG_CONFIG_HOME/com.tessaril.desktop"
logfile="$XDG_DATA_HOME/com.tessaril.desktop/logs/tessaril.log"
report="$out/soak.txt"
: > "$report"
say() { echo "$*" | tee -a "$report"; }

pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  cp -r "$XDG_DATA_HOME/com.tessaril.desktop/logs" "$out/logs" 2>/dev/null
  cp "$home/fake.log" "$home/app.out" "$out/" 2>/dev/null
}
trap finish EXIT
wait_until() {  # <tenths of a second> <command…>: by the clock, however long each look takes
  local end=$((SECONDS + ($1 + 9) / 10)); shift
  while [ "$SECONDS" -lt "$end" ]; do "$@" && return 0; sleep 0.1; done
  "$@"
}

"$fake" > "$home/fake.log" 2>&1 & pids+=($!)
wait_until 100 grep -q '^fake service listening on ' "$home/fake.log" || { say "soak: the fake did not start"; exit 2; }
origin="$(sed -n 's/^fake service listening on //p' "$home/fake.log" | head -n 1)"
mkdir -p "$config"
# Short waits around a stand-in call, so that its recordings come quickly.
printf '{"app_origin":"%s","start_after_seconds":3,"end_after_seconds":3}' "$origin" > "$config/settings.json"
printf '{"note_seen":true}' > "$config/state.json"
export TESSARIL_THREAD_CHECK=strict
[ -n "${ASAN_OPTIONS:-}" ] || export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:fast_unwind_on_malloc=0:log_path=$out/asan"

app_pid="" name="" started_at=0 deaths=0 codes=""
# Alive: running and not a zombie that nobody has waited for yet.
alive() { [ -n "$app_pid" ] && [ -r "/proc/$app_pid/stat" ] && [ "$(cut -d' ' -f3 "/proc/$app_pid/stat" 2>/dev/null)" != Z ]; }
# The log runs on across starts: a start looks only at what was written after
# its own beginning (the byte count then), or at all of a log that was rotated since.
log_size() { stat -c %s "$logfile" 2>/dev/null || echo 0; }
logged_since() {  # <byte count> <pattern>
  local from="$1"
  [ "$(log_size)" -lt "$from" ] && from=0
  tail -c +"$((from + 1))" "$logfile" 2>/dev/null | grep -q -- "$2"
}
fake_count() { grep -c -- "$1" "$home/fake.log" 2>/dev/null || true; }
visible_window() { xdotool search --all --pid "$app_pid" --onlyvisible --name '^Tessaril$' 2>/dev/null | head -n 1; }
tray_bus_name() {
  local n pid
  for n in $(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ListNames \
             | grep -o "':[0-9.]*'" | tr -d "'"); do
    pid="$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
             -m org.freedesktop.DBus.GetConnectionUnixProcessID "$n" 2>/dev/null | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')"
    if [ "$pid" = "$app_pid" ] && tray_layout "$n" >/dev/null 2>&1; then echo "$n"; return 0; fi
  done
  return 1
}
tray_layout() { gdbus call --session --timeout 2 -d "$1" -o /org/ayatana/NotificationItem/tessaril/Menu \
                  -m com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]'; }
tray_click() {  # <label>
  local id
  id="$(tray_layout "$name" | grep -o "([0-9]*, {'label': <'$1'>" | grep -o '^([0-9]*' | tr -d '(')"
  [ -n "$id" ] && gdbus call --session -d "$name" -o /org/ayatana/NotificationItem/tessaril/Menu \
    -m com.canonical.dbusmenu.Event -- "$id" clicked '<"">' 0 >/dev/null
}
# Both end the wait at once when the program has died (the caller looks).
recording() { alive || return 0; tray_layout "$name" 2>/dev/null | grep -q "Recording: "; }
idle() { alive || return 0; tray_layout "$name" 2>/dev/null | grep -q "Start recording"; }
click_on() {  # <page title> <button name>
  local at
  at="$(/usr/bin/python3 "$probe" "$app_pid" where "$1" "$2" 2>/dev/null)" && [ -n "$at" ] \
    && xdotool mousemove $at click 1 2>/dev/null
}
shortcut() { xdotool key --clearmodifiers ctrl+alt+shift+r 2>/dev/null; }
# The status strip is on screen: the bottom 40 pixels of the Tessaril window
# hold the strip's own background (251 251 249). While the strip is away (the
# portal still has its say on a bar of its own), a click there reaches the portal.
strip_on_screen() {
  local w left top width height
  w="$(visible_window)"
  [ -n "$w" ] || return 1
  read -r left top width height <<< "$(xwininfo -id "$w" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF}
      /Absolute upper-left Y/ {y=$NF} /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x+0, y+0, w+0, h+0}')"
  [ "$height" -gt 40 ] || return 1
  "$screen_shot" | pamcut -left "$left" -top $((top + height - 40)) -width "$width" -height 40 2>/dev/null \
    | ppmhist -noheader 2>/dev/null | awk '$1 == 251 && $2 == 251 && $3 == 249 {found = 1} END {exit !found}'
}
strip_click() {  # <button name>: once the strip is on screen
  wait_until 100 strip_on_screen || { say "soak: the status strip did not come on screen for $1"; return 1; }
  click_on "Tessaril recorder status" "$1"
}

# A death: its code, the log's last lines and what the sanitizer said, then a new start.
note_death() {
  wait "$app_pid" 2>/dev/null
  local code=$?
  deaths=$((deaths + 1))
  codes="$codes $code"
  say "soak: DEATH $deaths at recording $1, exit code $code, $(( SECONDS - started_at )) s after its start"
  cp "$logfile" "$out/death-$deaths.log" 2>/dev/null
  cp "$home/app.out" "$out/death-$deaths.out" 2>/dev/null
  for core in "$out"/cores/core "$out"/cores/core.[0-9]*; do
    [ -f "$core" ] && mv "$core" "$out/cores/death-$deaths.core"
  done
  grep -h 'panic\|off the main thread' "$logfile" "$home/app.out" 2>/dev/null | tail -n 3 | sed 's/^/soak:   /' | tee -a "$report"
  app_pid=""
}

# Cores of the first deaths, for gdb (in the output folder, as core.<pid>).
mkdir -p "$out/cores"
ulimit -c unlimited 2>/dev/null
start_app() {
  dunstctl close-all 2>/dev/null || true
  [ "$(ls "$out/cores" | wc -l)" -ge 3 ] && ulimit -c 0 2>/dev/null
  # SOAK_ENV: more of the program's environment ("Malloc=1 MALLOC_CHECK_=3 LD_PRELOAD=…").
  local log_from
  log_from="$(log_size)"
  (cd "$out/cores" && exec env ${SOAK_ENV:-} "$program") >> "$home/app.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  started_at=$SECONDS
  name=""
  for _ in $(seq 100); do name="$(tray_bus_name)" && break; alive || return 1; sleep 0.2; done
  [ -n "$name" ] || return 1
  # Signed in once by the stand-in portal's sign-in page, the token stays in the keyring.
  if tray_layout "$name" | grep -q "Not signed in"; then
    wait_until 300 eval '[ -n "$(visible_window)" ]' || return 1
    wait_until 300 grep -q '^GET /dashboard' "$home/fake.log" || return 1
    sleep 2
    xdotool windowactivate --sync "$(visible_window)" 2>/dev/null
    sleep 1
    xdotool mousemove 70 263 click 1 2>/dev/null
    wait_until 150 grep -q '^GET /login' "$home/fake.log"
    sleep 1
    xdotool mousemove 88 271 click 1 2>/dev/null
    wait_until 150 eval '! tray_layout "$name" | grep -q "Not signed in"' || return 1
  fi
  wait_until 150 logged_since "$log_from" "keyboard shortcut Ctrl+Alt+Shift+R is on"
  return 0
}
stop_app() {
  alive || return 0
  kill -TERM "$app_pid"
  local asked=$SECONDS
  for _ in $(seq 600); do alive || break; sleep 0.1; done
  if alive; then say "soak: the program did not end within 60 s of SIGTERM"; kill -KILL "$app_pid"
  elif [ $((SECONDS - asked)) -gt 15 ]; then say "soak: the program took $((SECONDS - asked)) s to end after SIGTERM"; fi
  wait "$app_pid" 2>/dev/null
  local code=$?
  if [ "$code" != 0 ]; then
    deaths=$((deaths + 1)); codes="$codes $code"
    say "soak: DEATH $deaths while ending after SIGTERM, exit code $code"
    cp "$logfile" "$out/death-$deaths.log" 2>/dev/null
  fi
  app_pid=""
}

# The stand-in call: a program named zoom holding the test microphone.
call_pid=""
start_call() {
  local dir="$home/calls"
  mkdir -p "$dir"; rm -f "$dir/zoom" "$dir/in"
  cp "$stand_in" "$dir/zoom" && mkfifo "$dir/in" || return 1
  "$dir/zoom" --record fake_mic <> "$dir/in" > "$dir/out" 2>&1 &
  call_pid=$!
  pids+=($call_pid)
}
end_call() { [ -n "$call_pid" ] && { kill "$call_pid" 2>/dev/null; wait "$call_pid" 2>/dev/null; }; call_pid=""; }

# Trouble on the audio socket, now and then.
trouble() {
  local roll=$((RANDOM % 10)) what=""
  case "$roll" in
    0|1) what=stall ;;
    2) what=cut ;;
    3) what=reset ;;
  esac
  [ -n "$what" ] || return 0
  curl -s -o /dev/null -X POST --data "$what" "$origin/fake/audio-socket" && echo "$what"
}

start_way() {  # <way>
  case "$1" in
    shortcut) shortcut ;;
    strip) strip_click Record ;;
    panel) tray_click "Recorder settings"; sleep 1.5; click_on "Tessaril recorder" "Start recording"; sleep 1
           click_on "Tessaril recorder" Close ;;
    tray) tray_click "Start recording (Ctrl+Alt+Shift+R)" ;;
    call) start_call ;;
  esac
}
stop_way() {  # <way>
  case "$1" in
    shortcut) shortcut; sleep 0.4; shortcut ;;
    strip) strip_click Stop ;;
    panel) tray_click "Recorder settings"; sleep 1.5; click_on "Tessaril recorder" Stop; sleep 1
           click_on "Tessaril recorder" Close ;;
    tray) tray_click "Stop recording (Ctrl+Alt+Shift+R twice)" ;;
    call) end_call ;;
  esac
}

starts=(shortcut strip panel tray call)
stops=(shortcut strip panel tray)
done_count=0 attempt=0 refused=0
t0=$SECONDS
while [ "$done_count" -lt "$recordings" ]; do
  attempt=$((attempt + 1))
  if ! alive; then
    start_app || { alive || note_death "$done_count (at start)"; continue; }
  fi
  way="${starts[$((RANDOM % ${#starts[@]}))]}"
  before="$(fake_count '^POST /v1/live/start \[desktop\]$')"
  start_way "$way"
  # A call is seen by a detection pass and recorded once it has been on a while.
  limit=200; [ "$way" = call ] && limit=450
  if ! wait_until "$limit" eval '[ "$(fake_count "^POST /v1/live/start \\[desktop\\]$")" -gt "$before" ] && recording'; then
    alive || { note_death "$done_count"; end_call; continue; }
    refused=$((refused + 1))
    say "soak: the start by $way did not record (attempt $attempt); trying again"
    end_call
    [ "$way" = call ] && sleep 10  # a call taken up again at once counts as the same call
    # A panel left open or a recording half begun: stopped from the tray.
    recording && tray_click "Stop recording (Ctrl+Alt+Shift+R twice)"
    wait_until 150 idle
    continue
  fi
  alive || { note_death "$done_count"; end_call; continue; }
  sleep "$((1 + RANDOM % 4))"
  happened="$(trouble)"
  [ -n "$happened" ] && sleep "$((RANDOM % 8))"
  if [ "$way" = call ]; then stop="call"; else stop="${stops[$((RANDOM % ${#stops[@]}))]}"; fi
  stop_way "$stop" || { [ "$stop" = strip ] && tray_click "Stop recording (Ctrl+Alt+Shift+R twice)"; }
  # A stalled socket is given up after the send limit; the end then waits for the stream.
  if ! wait_until 600 idle; then
    alive || { note_death "$done_count"; end_call; continue; }
    say "soak: the stop by $stop did not end the recording; the tray stops it"
    tray_click "Stop recording (Ctrl+Alt+Shift+R twice)"
    wait_until 600 idle
  fi
  end_call
  # The next call must not look like this one taken up again.
  [ "$way" = call ] && sleep 8
  alive || { note_death "$done_count"; continue; }
  done_count=$((done_count + 1))
  echo "soak: recording $done_count: $way / $stop${happened:+ / socket $happened} ($(( SECONDS - t0 )) s)" >> "$report"
  # Now and then the program starts again, and now and then it rests a while.
  if [ "$restart_every" -gt 0 ] && [ $((done_count % restart_every)) = 0 ]; then stop_app; fi
  if [ $((done_count % 7)) = 0 ]; then sleep 20; alive || note_death "$done_count (at rest)"; fi
done
stop_app
say "soak: $done_count recordings, $deaths deaths (${codes# }), $refused starts that did not record, $(( SECONDS - t0 )) s"
[ "$deaths" = 0 ]
