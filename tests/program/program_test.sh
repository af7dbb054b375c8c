#!/usr/bin/env bash
# Starts tessaril-desktop against the fake service in a home of its own and
# checks one scenario from the outside: X windows, the tray's D-Bus menu,
# notifications on the bus, the fake's requests, the log and the files.
#   program_test.sh <program> <fake service> <output folder> <scenario> [<stand-in call program>] [<screen shot tool>]
set -uo pipefail
program="$1" fake="$2" out="$3" scenario="$4" stand_in="${5:-}" screen_shot="${6:-}"
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "SKIP: needs a display and a session bus (run through scripts/test.sh)"
  exit 77
fi
mkdir -p "$out"

home="$(mktemp -d /tmp/tessaril-program.XXXXXX)"
# The session's sound server stays reachable from the program's own home.
if [ -z "${PULSE_SERVER:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ]; then
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  cookie="${XDG_CONFIG_HOME:-$HOME/.config}/pulse/cookie"
  [ -f "$cookie" ] && export PULSE_COOKIE="$cookie"
fi
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_DIRS="$home/etc-xdg"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
config="$XDG_CONFIG_HOME/com.tessaril.desktop"
logfile="$XDG_DATA_HOME/com.tessaril.desktop/logs/tessaril.log"
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$home"
}
trap finish EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# wait_until <tenths of a second> <command...>
wait_until() {
  local n="$1"; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The fake service, and the portal address as the one setting. A slow portal
# holds its pages long past the loading screen's own limits.
fake_args=(--models-source "$home/models-source.json")

# The update scenario: this build installed from a bundle of itself in a
# private install root, and the website's new release, a bundle of this build
# with its version one step on. Both trust a throw-away key in place of the
# project's (whose secret half is not here): the key and the version are
# bytes of the program, replaced in copies of it. Sets `installed`,
# `old_version` and `new_version`.
prepare_update() {
  local site="$home/site" stage="$home/stage" build_dir
  build_dir="$(dirname "$program")"
  old_version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
  mkdir -p "$site" "$stage" || return 1
  minisign -G -W -f -p "$site/test.pub" -s "$site/test.key" > /dev/null 2>&1 || { echo "minisign did not make a key"; return 1; }
  new_version="$(/usr/bin/python3 - "$program" "$site/test.pub" "$old_version" "$stage" <<'PY'
import base64, sys
program, pub, old, stage = sys.argv[1:]
data = open(program, "rb").read()
# The build's key: the Base64 of a minisign key file, 152 characters.
prefix = base64.b64encode(b"untrusted comment: minisign public key ")[:48]
at = data.find(prefix)
key = base64.b64encode(open(pub, "rb").read())
if at < 0 or len(key) != 152 or data.find(prefix, at + 1) >= 0:
    sys.exit("the program's update key was not found once")
data = data[:at] + key + data[at + 152:]
open(stage + "/old", "wb").write(data)
major, minor, patch = (int(x) for x in old.split("."))
for new in (f"{major}.{minor}.{patch + 1}", f"{major}.{minor + 1}.0", f"{major + 1}.0.0"):
    if len(new) == len(old):
        break
else:
    sys.exit("no newer version of the same length")
if data.count(old.encode()) < 1:
    sys.exit("the program's version was not found")
open(stage + "/new", "wb").write(data.replace(old.encode(), new.encode()))
print(new)
PY
)" || return 1
  chmod 755 "$stage/old" "$stage/new"
  local here bundle_a bundle_b
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  bundle_a="$(bash "$here/scripts/bundle.sh" "$stage/old" "$old_version" "$stage/a")" || return 1
  bundle_b="$(bash "$here/scripts/bundle.sh" "$stage/new" "$new_version" "$site" "$site/test.key")" || return 1
  installed="$home/install/tessaril"
  mkdir -p "$installed/$old_version" && chmod 755 "$home/install" "$installed" \
    && tar -xzf "$bundle_a" -C "$installed/$old_version" && ln -s "$old_version" "$installed/current" || return 1
  # A new version whose program is a script of the scenario's, in a bundle
  # signed as releases are: for update_refused one that cannot start on this
  # computer (its interpreter is missing); for update_crash one that answers
  # the check start and dies by a signal a second into its trial.
  local script=""
  [ "$scenario" = update_refused ] && script='#!/nonexistent/interpreter\n'
  [ "$scenario" = update_crash ] \
    && script="#!/bin/sh\n[ \"\$1\" = --update-check ] && { echo $new_version; exit 0; }\nsleep 1\nkill -SEGV \$\$\n"
  # For update_late_crash, the real new version, which falls over 2 s after
  # it has started (its setup step done): its program is a script that
  # starts it as a child, as the same process the watcher watches, and then
  # ends both.
  local real=""
  if [ "$scenario" = update_late_crash ]; then
    real=tessaril-desktop.real
    script='#!/bin/sh\nhere="$(dirname "$0")"\n[ "$1" = --update-check ] && exec "$here/'$real'" "$@"\n'
    script+='"$here/'$real'" "$@" & child=$!\nfor _ in $(seq 300); do\n'
    script+='  grep -qF "Tessaril '$new_version' starting" "'$logfile'" 2>/dev/null && break; sleep 0.1\ndone\n'
    script+='sleep 2\nkill -KILL $child\nkill -SEGV $$\n'
  fi
  if [ -n "$script" ]; then
    local broken="$home/broken" name
    name="$(basename "$bundle_b")"
    mkdir -p "$broken" && tar -xzf "$bundle_b" -C "$broken" \
      && { [ -z "$real" ] || mv "$broken/bin/tessaril-desktop" "$broken/bin/$real"; } \
      && printf "$script" > "$broken/bin/tessaril-desktop" && chmod 755 "$broken/bin/tessaril-desktop" \
      && tar --sort=name --owner=0 --group=0 --numeric-owner -C "$broken" -czf "$bundle_b" . \
      && rm -f "$bundle_b.minisig" \
      && minisign -S -s "$site/test.key" -m "$bundle_b" -t "version:$new_version file:$name" < /dev/null > /dev/null \
      || return 1
  fi
  fake_args+=(--update-bundle "$bundle_b" --update-version "$new_version" --update-piece-ms 400)
}
if [[ "$scenario" == update_* ]]; then
  prepare_update || { echo "FAIL: the bundles could not be made"; exit 1; }
fi
[ "$scenario" = slow_portal ] && fake_args+=(--hold-ms 60000)
[ "$scenario" = slides_on ] && mkdir -p "$home/moments" && fake_args+=(--auto-slides --keep-moments "$home/moments")
# The strip's own wait for a portal that never says whether it has a bar.
[ "$scenario" = status_strip ] && fake_args+=(--no-bar-answer)
"$fake" "${fake_args[@]}" > "$home/fake.log" 2>&1 & fake_pid=$!
pids+=($fake_pid)
wait_until 100 grep -q '^fake service listening on ' "$home/fake.log" || { echo "the fake service did not start"; exit 1; }
origin="$(sed -n 's/^fake service listening on //p' "$home/fake.log" | head -n 1)"
mkdir -p "$config"
printf '{"app_origin":"%s"}' "$origin" > "$config/settings.json"

# Notifications as the notification server receives them.
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" > "$home/notify.log" 2>&1 &
pids+=($!)

app_pid=""
start_app() {
  # The session's one notification daemon may still show an earlier
  # scenario's notice over the window, where a click meant for the window
  # would land on it instead.
  dunstctl close-all 2>/dev/null || true
  "$program" "$@" > "$home/app.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
}
served() { grep -c "^GET $1\$" "$home/fake.log"; }
served_at_least() { [ "$(served "$1")" -ge "$2" ]; }
# The installed program (update scenarios), taking its updates from the fake
# website and downloading them on Update now only, not by itself; started,
# with its window and the portal shown.
start_installed_for_update() {
  export TESSARIL_UPDATE_WEBSITE="$origin"
  program="$installed/current/bin/tessaril-desktop"
  printf '{"app_origin":"%s","auto_update":false}' "$origin" > "$config/settings.json"
  printf '{"note_seen":true}' > "$config/state.json"
  start_app
  wait_until 200 logged "Tessaril $old_version starting" || fail "no start line"
  wait_until 100 has_visible_window || fail "no main window"
  wait_until 100 served_at_least /dashboard 1 || fail "no portal page"
}
logged() { grep -qF -- "$1" "$logfile" 2>/dev/null; }
# The refused and the crashed update: the first check's offer, the portal's
# Update now, and the download checked; at the end only the old version is left.
press_update_now() {
  wait_for 80 logged "Tessaril $new_version is available" || fail "no offer of $new_version"
  xdotool windowactivate --sync "$(visible_window)" 2>/dev/null
  wait_until 50 click_on "Tessaril portal" "Update now" || fail "no Update now button on the portal page"
  wait_for 60 logged "Tessaril $new_version downloaded and its signature checked" || fail "the download did not finish"
}
only_old_version_left() {
  [ "$(readlink "$installed/current")" = "$old_version" ] && [ "$(ls -A "$installed" | sort | tr '\n' ' ')" = "$old_version current " ] \
    && pass "current names $old_version and nothing of $new_version is left" || fail "the install root holds: $(ls -la "$installed")"
}
# shown_windows <pid> <name pattern>: the shown windows so named, of the
# process (of any, for an empty pid). A window that goes while xdotool looks
# at it (the loading screen coming down) ends its search with an X error and
# no answer at all, which would read as "no window": such a search is made again.
shown_windows() {
  local found="" _
  for _ in 1 2 3; do
    found="$(xdotool search --all ${1:+--pid "$1"} --onlyvisible --name "$2" 2>"$home/xdotool-search.err")"
    grep -q 'X Error' "$home/xdotool-search.err" || break
  done
  echo "$found"
}
# shown_window <pid> <name pattern>: the first of them.
shown_window() { shown_windows "$@" | head -n 1; }
visible_window() { shown_window "$app_pid" '^Tessaril$'; }
has_visible_window() { [ -n "$(visible_window)" ]; }
no_visible_window() { [ -z "$(visible_window)" ]; }
# close_by_keys <window>: Alt+F4 on the window, as a person closes it. The press
# goes only once the window manager has given the window the focus, and again
# while the window stays: on a loaded machine a press can come before the focus
# has moved, and reach no window or another one.
close_by_keys() {
  local w="$1"
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$w" 2>/dev/null
    wait_until 30 eval '[ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]' || continue
    xdotool key --clearmodifiers alt+F4 2>/dev/null
    wait_until 50 eval '! xwininfo -id "$w" 2>/dev/null | grep -q IsViewable' && return 0
  done
  return 1
}
alive() { kill -0 "$app_pid" 2>/dev/null; }
# What the program's pages show, read from the accessibility tree (page_text.py):
# shown writes it to shown.txt; page_of <title> gives one page's lines of it.
probe="$(dirname "${BASH_SOURCE[0]}")/page_text.py"
shown() { /usr/bin/python3 "$probe" "$app_pid" > "$home/shown.txt" 2>/dev/null; }
page_of() { awk -v t="document web: $1" '/^document web: /{on = ($0 == t); next} on' "$home/shown.txt"; }
page_text() { shown; page_of "$1"; }                   # <title>: what that page shows now
page_says() { page_text "$1" | grep -qF -- "$2"; }     # <title> <text>
holds_all() {  # <text> <part>…: the text holds every part
  local text="$1" part; shift
  for part in "$@"; do grep -qF -- "$part" <<< "$text" || return 1; done
}
strip() { page_text "Tessaril recorder status"; }
panel() { page_text "Tessaril recorder"; }
strip_says() { page_says "Tessaril recorder status" "$1"; }
panel_says() { page_says "Tessaril recorder" "$1"; }
click_on() {  # <page title> <button name>
  # Clicked once two reads 0.2 s apart find it at the same place: a page still
  # laying itself out (the panel opening beside the portal) moves what one read found.
  local at="" again _
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    again="$(/usr/bin/python3 "$probe" "$app_pid" where "$1" "$2" 2>/dev/null)" || again=""
    if [ -n "$again" ] && [ "$again" = "$at" ]; then
      xdotool mousemove $at click 1 2>/dev/null
      return
    fi
    at="$again"
    sleep 0.2
  done
  return 1
}

# The tray's menu as a tray host sees it: the indicator's D-Bus menu of the
# program's own bus connection.
tray_bus_name() {
  local names n pid
  names="$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ListNames \
           | grep -o "':[0-9.]*'" | tr -d "'")"
  for n in $names; do
    pid="$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
             -m org.freedesktop.DBus.GetConnectionUnixProcessID "$n" 2>/dev/null | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')"
    if [ "$pid" = "$app_pid" ] && gdbus call --session --timeout 2 -d "$n" -o /org/ayatana/NotificationItem/tessaril/Menu \
         -m com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]' >/dev/null 2>&1; then
      echo "$n"; return 0
    fi
  done
  return 1
}
tray_layout() { gdbus call --session --timeout 2 -d "$1" -o /org/ayatana/NotificationItem/tessaril/Menu \
                  -m com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]'; }
tray_click() {  # <bus name> <label>
  local id
  id="$(tray_layout "$1" | grep -o "([0-9]*, {'label': <'$2'>" | grep -o '^([0-9]*' | tr -d '(')"
  [ -n "$id" ] || return 1
  gdbus call --session -d "$1" -o /org/ayatana/NotificationItem/tessaril/Menu \
    -m com.canonical.dbusmenu.Event -- "$id" clicked '<"">' 0 >/dev/null
}
quit_from_tray() {
  local name
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)" || return 1
  tray_click "$name" "Quit Tessaril"
}
wait_exit() {  # sets exit_code
  exit_code=""
  for _ in $(seq 150); do
    if ! alive; then wait "$app_pid"; exit_code=$?; return 0; fi
    sleep 0.1
  done
  return 1
}
# The screen as shown (composited), a binary PPM on standard output.
screen() { "$screen_shot"; }
shot() { screen | pnmtopng > "$out/$1.png" 2>/dev/null; }
geometry() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p;s/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p' | tr '\n' ' '; }

# A click on the fake portal's "Sign in" link, then on its page's "Sign in"
# button (the window fills the screen, the page's layout is the fake's own).
# Screenshots <prefix>-before and <prefix>-page.
sign_in_on_the_portal() {
  xdotool windowactivate --sync "$(visible_window)" 2>/dev/null
  sleep 1
  shot "$1-before"
  xdotool mousemove 70 263 click 1 2>/dev/null
  wait_until 150 served_at_least /login 1 || fail "the sign-in link was not followed"
  sleep 1
  shot "$1-page"
  xdotool mousemove 88 271 click 1 2>/dev/null
  wait_until 100 grep -q '^POST /fake/sign-in$' "$home/fake.log" && pass "the sign-in page handed a token over" \
    || fail "the sign-in page did not run"
}
# A start past the recording note, signed in on the portal: sets `name`, the
# tray's bus name. Screenshots <prefix>-before and <prefix>-page.
started_and_signed_in() {
  printf '{"note_seen":true}' > "$config/state.json"
  start_app
  wait_until 200 has_visible_window || fail "no main window"
  wait_until 100 served_at_least /dashboard 1 || fail "no portal page"
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)"
  sign_in_on_the_portal "$1"
  wait_until 100 eval '! tray_layout "$name" | grep -q "Not signed in"' || fail "the sign-in did not take"
}
# Signed in (screenshots <prefix>-…), another program's window in front (its
# window id in $other) and the Tessaril window closed to the tray.
signed_in_with_another_program_in_front() {
  started_and_signed_in "$1"
  start_call editor editor --window "Notes - Editor" || fail "no other program's window"
  # A new window takes the front as it maps.
  other=""
  wait_until 100 eval 'other="$(xdotool getactivewindow 2>/dev/null)"; [ "$(xdotool getwindowname "$other" 2>/dev/null)" = "Notes - Editor" ]' \
    || fail "the other program's window did not take the front"
  close_by_keys "$(visible_window)"
  wait_until 150 no_visible_window || fail "closing did not hide the window"
  xdotool windowactivate --sync "$other" 2>/dev/null
}
# The floating bar's window, while it shows.
bar_window() { shown_window "$app_pid" '^Tessaril is recording$'; }
# A recording started by its shortcut, then the capture shortcut pressed.
capture_window() { shown_window "$app_pid" '^Capture screen$'; }
record_then_capture() {
  wait_until 100 logged "keyboard shortcut Ctrl+Alt+Shift+R is on" || fail "the record shortcut is not on"
  xdotool key --clearmodifiers ctrl+alt+shift+r 2>/dev/null
  wait_until 150 eval 'tray_layout "$name" | grep -q "Recording: "' || fail "no recording: $(tray_layout "$name")"
  wait_until 100 logged "keyboard shortcut Ctrl+Alt+Shift+S is on" || fail "the capture shortcut is not on"
  xdotool key --clearmodifiers ctrl+alt+shift+s 2>/dev/null
}
# The colours of a part of the screen, one "r g b" a line, most frequent first:
# colours <left> <top> <width> <height>
colours() {
  screen | pamcut -left "$1" -top "$2" -width "$3" -height "$4" 2>/dev/null \
    | ppmhist -noheader 2>/dev/null | awk '{print $1, $2, $3}'
}
# The client area of a window on the screen: "left top width height".
client_area() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                       /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x+0, y+0, w+0, h+0}'
}
# The status strip at the window's bottom shows its Stop button, filled in its
# own red (180 35 24; the Record button's dot has a few pixels of it).
strip_stop_shows() {
  read -r left top width height <<< "$(client_area "$(visible_window)")"
  screen \
    | pamcut -left "$left" -top $((top + height - 40)) -width "$width" -height 40 2>/dev/null \
    | ppmhist -noheader 2>/dev/null | awk '$1 == 180 && $2 == 35 && $3 == 24 && $5 >= 500 {found=1} END {exit !found}'
}
# wait_for <seconds> <command...>: like wait_until, for checks that take a while themselves.
wait_for() {
  local end=$((SECONDS + $1)); shift
  while [ "$SECONDS" -lt "$end" ]; do "$@" && return 0; sleep 0.2; done
  return 1
}

# The status strip under the portal: the colours of the window's bottom 40
# pixels, and whether they hold the strip's own background (251 251 249).
strip_band() {
  read -r left top width height <<< "$(client_area "$(visible_window)")"
  strip_top=$((top + height - 40))
  colours "$left" "$strip_top" "$width" 40
}
strip_shows() { strip_band | grep -qx '251 251 249'; }

# Call programs: the stand-in copied under a call program's name (so the sound
# server and /proc name it so), recording from the test microphone and/or
# showing a window with a title; it runs until stopped or the scenario ends.
# start_call <variable for its pid> <program name> <stand-in arguments…>
start_call() {
  local var="$1" name="$2" dir="$home/calls/$1"; shift 2
  mkdir -p "$dir" && cp "$stand_in" "$dir/$name" && mkfifo "$dir/in" || return 1
  # Its input is a pipe it holds open itself: it never sees an end of input.
  "$dir/$name" "$@" <> "$dir/in" > "$dir/out" 2>&1 &
  printf -v "$var" %s "$!"
  pids+=($!)
  wait_until 100 grep -qx ready "$dir/out" || { echo "the $name stand-in did not start: $(cat "$dir/out")"; return 1; }
}
stop_call() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }
# Short waits before an automatic start and after a call's end.
call_settings() {  # <start_after_seconds> <end_after_seconds>
  printf '{"app_origin":"%s","start_after_seconds":%s,"end_after_seconds":%s}' "$origin" "$1" "$2" > "$config/settings.json"
}
now_ms() { date +%s%3N; }
fake_has() { grep -qF -- "$1" "$home/fake.log"; }
starts() { grep -c '^POST /v1/live/start \[desktop\]$' "$home/fake.log"; }
start_notifications() { grep -c 'string "Tessaril is recording"' "$home/notify.log"; }
tray_says() { tray_layout "$name" | grep -qF -- "$1"; }

case "$scenario" in
crash_line)
  # A trace trap (how the web engine's allocator gives up on a bad free) ends
  # the program by that signal, with its crash line in the log once.
  start_app
  wait_until 200 logged "starting" || fail "no start line in the log"
  wait_until 200 has_visible_window || fail "no main window"
  kill -TRAP "$app_pid"
  wait_exit || fail "the program did not end after a trace trap"
  [ "$exit_code" = 133 ] && pass "a trace trap ends the program by the signal (133)" || fail "it ended with $exit_code"
  [ "$(grep -c '^panic: the program crashed (trace trap)$' "$logfile")" = 1 ] \
    && pass "the crash line is in the log once" || fail "the log ends: $(tail -n 3 "$logfile")"
  [ "$(grep -c '^panic: the program crashed (trace trap)$' "$home/app.out")" = 1 ] \
    && pass "and on standard error once" || fail "standard error: $(tail -n 3 "$home/app.out")"
  ;;
speech_models)
  # Pointed at the fake website's models: both are downloaded, checked and
  # moved into place, the light one first, without the sign-in token.
  export TESSARIL_MODELS_SOURCE="$home/models-source.json"
  start_app --minimized
  models="$XDG_DATA_HOME/com.tessaril.desktop/models"
  wait_until 200 logged "downloading the tessaril-2-light speech model (3 MB)" && pass "the light model's download began" \
    || fail "no download of the light model"
  wait_until 300 logged "the tessaril-6 speech model is ready" && pass "both models are ready" \
    || fail "the accurate model never became ready: $(grep -i 'speech model' "$logfile" | tail -n 3)"
  light_line="$(grep -n 'the tessaril-2-light speech model is ready' "$logfile" | head -n 1 | cut -d: -f1)"
  accurate_line="$(grep -n 'downloading the tessaril-6 speech model (4 MB)' "$logfile" | head -n 1 | cut -d: -f1)"
  [ -n "$light_line" ] && [ -n "$accurate_line" ] && [ "$light_line" -lt "$accurate_line" ] \
    && pass "the accurate model waited for the light one" || fail "the downloads came in another order"
  [ "$(stat -c %s "$models/ggml-base-tessaril-2-q8_0.bin" 2>/dev/null)" = 3000000 ] \
    && [ "$(stat -c %s "$models/ggml-small-tessaril-6-q8_0.bin" 2>/dev/null)" = 4000000 ] \
    && ! ls "$models"/*.part >/dev/null 2>&1 && pass "both files are in place, no partial file is left" \
    || fail "the models folder holds: $(ls -l "$models" 2>&1)"
  [ "$(grep -c '^GET /models/.* \[desktop\]$' "$home/fake.log")" = 2 ] && pass "each model was asked for once" \
    || fail "model requests: $(grep '^GET /models/' "$home/fake.log")"
  kill -TERM "$app_pid"
  wait_exit || fail "SIGTERM did not end the program"
  ;;
first_start)
  start_app
  wait_until 200 logged "Tessaril 0.1.32 starting" || fail "no start line in the log"
  grep -q 'Tessaril 0.1.32 starting (minimized)' "$logfile" && fail "the start line says minimized"
  wait_until 200 served_at_least /dashboard 1 && pass "the portal's start page was asked for" \
    || fail "the fake portal's start page was never asked for"
  wait_until 100 has_visible_window && pass "the main window shows" || fail "no main window"
  want='report dashboard: desktop_info {"ok":true,"value":{"version":"0.1.32","platform":"linux","recording":false,"session_id":null,"waiting":null,"started_at":null}}'
  wait_until 100 grep -qxF "$want" "$home/fake.log" && pass "the portal page got desktop_info's answer" \
    || fail "the portal page did not report desktop_info's answer"
  # Drawn once the fake portal's header shows in its own blue (23 67 94).
  portal_drawn() {
    read -r left top width height <<< "$(client_area "$(visible_window)")"
    colours "$left" "$top" "$width" "$height" | grep -qx '23 67 94'
  }
  wait_for 30 portal_drawn && pass "the portal is drawn" || fail "the portal was never drawn"
  shot first-start
  # Ended from outside, it quits as from the tray: code 0, the placement saved.
  kill -TERM "$app_pid"
  wait_exit || fail "SIGTERM did not end the program"
  [ "${exit_code:-}" = 0 ] && [ -f "$config/window.json" ] && pass "SIGTERM quits with code 0 and saves the placement" \
    || fail "SIGTERM ended with ${exit_code:-none}, window.json: $(ls "$config")"
  ;;
signal_end)
  # Ended from outside (SIGINT as from Ctrl+C in a terminal, SIGTERM as at a
  # log-out), the program ends as its tray's Quit ends it: the end logged,
  # the window placement saved, code 0, and a running recording saved first.
  ends_logged() { grep -c 'Tessaril ends with code 0$' "$logfile" 2>/dev/null; }
  start_app
  wait_until 200 has_visible_window || fail "no main window"
  wait_until 100 served_at_least /dashboard 1 || fail "no portal page"
  kill -INT "$app_pid"
  wait_exit || fail "SIGINT did not end the program"
  [ "${exit_code:-}" = 0 ] && pass "SIGINT ends with code 0" || fail "SIGINT ended with ${exit_code:-none}"
  [ "$(ends_logged)" = 1 ] && pass "the end after SIGINT is logged" || fail "the log ends: $(tail -n 3 "$logfile")"
  [ -f "$config/window.json" ] && pass "SIGINT saves the placement" || fail "no window.json after SIGINT: $(ls "$config")"
  rm -f "$config/window.json"
  started_and_signed_in signal-sign-in
  tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry"
  wait_until 150 fake_has "ws /ws/session-1/audio-stream text auth" || fail "the recording did not start"
  kill -TERM "$app_pid"
  wait_exit || fail "SIGTERM did not end the program"
  fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' \
    && pass "SIGTERM saves the running recording first" || fail "SIGTERM did not end the meeting: $(grep '^body' "$home/fake.log")"
  [ "${exit_code:-}" = 0 ] && pass "SIGTERM while recording ends with code 0" || fail "SIGTERM ended with ${exit_code:-none}"
  [ "$(ends_logged)" = 2 ] && pass "the end after SIGTERM is logged" || fail "the log ends: $(tail -n 3 "$logfile")"
  [ -f "$config/window.json" ] && pass "SIGTERM saves the placement" || fail "no window.json after SIGTERM: $(ls "$config")"
  ;;
minimized)
  start_app --minimized
  wait_until 200 logged "Tessaril 0.1.32 starting (minimized)" && pass "the start line ends in (minimized)" \
    || fail "no minimized start line"
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)"
  [ -n "$name" ] && pass "the tray is built" || fail "no tray menu on the bus"
  tray_layout "$name" | grep -q "'Open Tessaril'" || fail "the tray menu lacks Open Tessaril"
  sleep 1
  no_visible_window && pass "no window opened" || fail "a window opened"
  [ "$(served /dashboard)" = 0 ] || fail "the portal was loaded"
  ;;
second_launch)
  start_app
  wait_until 200 has_visible_window || fail "no main window"
  wait_until 100 served_at_least /dashboard 1 || fail "no portal page"
  before="$(served /dashboard)"
  "$program" > /dev/null 2>&1; rc=$?
  [ "$rc" = 0 ] && pass "a second launch hands over and ends with 0" || fail "the second launch ended with $rc"
  sleep 1
  has_visible_window && [ "$(served /dashboard)" = "$before" ] && pass "the window shows without navigating" \
    || fail "the second launch navigated or hid the window"
  w="$(visible_window)"
  close_by_keys "$w"
  wait_until 150 no_visible_window || fail "closing did not hide the window"
  "$program" --minimized > /dev/null 2>&1
  wait_until 150 has_visible_window && pass "--minimized alone shows the window" || fail "--minimized did not show it"
  link='tessaril://connect/finish?provider=google#t=abcdefghijklmnop'
  "$program" "$link" > /dev/null 2>&1
  wait_until 150 served_at_least /connect/finish 1 \
    && pass "the link opened the finish page" || fail "the link did not open the finish page"
  "$program" "$link" > /dev/null 2>&1
  sleep 1
  [ "$(grep -c '^GET /connect/finish$' "$home/fake.log")" = 1 ] && pass "the same link again within 5 s is dropped" \
    || fail "the repeated link was taken twice"
  wait_until 100 logged "the google connection's link came again within seconds, so it is taken once" || fail "no repeat line"
  "$program" 'tessaril://connect/finish?provider=zoom#t=abcdefghijklmnop' --extra > /dev/null 2>&1
  sleep 1
  [ "$(grep -c '^GET /connect/finish$' "$home/fake.log")" = 1 ] && pass "a link with another argument is no link" \
    || fail "a link with another argument was taken"
  ;;
early_second_launch|early_link)
  # A second launch 10 ms after the first, long before the setup step has run.
  # Whichever of the two claims the single instance first is the first
  # instance; the other hands its launch over and ends.
  first_link="" second_link=""
  if [ "$scenario" = early_link ]; then
    first_link='tessaril://connect/finish?provider=google#t=abcdefghijklmnop'
    second_link='tessaril://connect/finish?provider=zoom#t=abcdefghijklmnop'
  fi
  "$program" $first_link > "$home/app.out" 2>&1 & one=$!
  sleep 0.01
  "$program" $second_link > "$home/app2.out" 2>&1 & two=$!
  pids+=($one $two)
  start_provider=google later_provider=zoom handed=""
  for _ in $(seq 100); do
    if ! kill -0 "$two" 2>/dev/null; then handed=$two app_pid=$one; break; fi
    if ! kill -0 "$one" 2>/dev/null; then handed=$one app_pid=$two start_provider=zoom later_provider=google; break; fi
    sleep 0.1
  done
  if [ -z "$handed" ]; then
    fail "neither launch handed over"
  else
    wait "$handed"; rc=$?
    [ "$rc" = 0 ] && pass "the early second launch hands over" || fail "the early second launch ended with $rc"
  fi
  if [ -z "$first_link" ]; then
    wait_until 200 served_at_least /dashboard 1 && pass "the fake portal got its start page" \
      || fail "the window did not open at the configured portal"
    wait_until 100 has_visible_window && pass "the main window shows" || fail "no main window"
  else
    wait_until 200 logged "the $start_provider connection finishes in the app" \
      && pass "the start's own link stays the start link" || fail "the start link was lost"
    wait_until 100 logged "the $later_provider connection finishes in the app" \
      && pass "the early launch's link is handed over after the setup step" || fail "the early launch's link was lost"
    [ "$(grep -o 'the [a-z]* connection finishes in the app' "$logfile" | head -n 1)" = \
      "the $start_provider connection finishes in the app" ] && pass "the start link comes first" \
      || fail "the early launch's link came first"
    wait_until 100 served_at_least /connect/finish 1 && pass "the fake portal got the finish page" \
      || fail "the finish page was never asked for at the configured portal"
  fi
  ;;
damaged_files)
  # The program's own files, each in turn replaced by what cannot be read as
  # one: it starts with its window every time, on the defaults.
  data="$XDG_DATA_HOME/com.tessaril.desktop"
  for kind in named_pipe link_to_dev_zero over_16_mib too_deep folder; do
    rm -rf "$config" "$data"
    mkdir -p "$config" "$data"
    for f in "$config/settings.json" "$config/window.json" "$config/state.json" "$data/logship.json"; do
      case "$kind" in
        named_pipe) mkfifo "$f" ;;
        link_to_dev_zero) ln -s /dev/zero "$f" ;;
        over_16_mib) head -c 17000000 /dev/zero | tr '\0' '[' > "$f" ;;
        too_deep) { head -c 600 /dev/zero | tr '\0' '['; head -c 600 /dev/zero | tr '\0' ']'; } > "$f" ;;
        folder) mkdir "$f" ;;
      esac
    done
    start_app
    wait_until 200 has_visible_window && pass "$kind: the window opens" || fail "$kind: no window"
    kill -TERM "$app_pid"
    wait_exit && [ "${exit_code:-}" = 0 ] && pass "$kind: SIGTERM ends it" || fail "$kind: SIGTERM did not end it"
    alive && kill -KILL "$app_pid" 2>/dev/null
  done
  ;;
close_and_quit)
  # A window left at a place of its own (a first start fills the screen).
  printf '{\n  "x": 100.0,\n  "y": 80.0,\n  "width": 900.0,\n  "height": 640.0,\n  "maximized": false,\n  "scale": 1.0\n}' \
    > "$config/window.json"
  start_app
  wait_until 200 has_visible_window || fail "no main window"
  w="$(visible_window)"
  sleep 0.5
  xdotool windowmove "$w" 160 120 2>/dev/null
  sleep 1.5
  placed="$(geometry "$w")"
  for _ in 1 2; do
    close_by_keys "$w"
    wait_until 150 no_visible_window || fail "closing did not hide the window"
    alive || fail "closing the window ended the program"
    "$program" > /dev/null 2>&1
    wait_until 150 has_visible_window || fail "the window did not come back"
    w="$(visible_window)"
  done
  notices() { grep -c 'string "Tessaril is still running"' "$home/notify.log"; }
  wait_until 100 eval '[ "$(notices)" -ge 1 ]'
  sleep 0.5
  n="$(notices)"
  [ "$n" = 1 ] && pass "\"Tessaril is still running\" shown once" || fail "the close notice was shown $n times"
  # "Recorder settings" brings the window up, with the recorder panel in it.
  close_by_keys "$w"
  wait_until 150 no_visible_window || fail "closing did not hide the window"
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)"
  tray_click "$name" "Recorder settings" || fail "no Recorder settings entry in the tray"
  wait_until 150 has_visible_window && pass "Recorder settings brings the window up" \
    || fail "Recorder settings did nothing"
  w="$(visible_window)"
  quit_from_tray || fail "no Quit entry in the tray"
  wait_exit || fail "Quit did not end the program"
  [ "${exit_code:-}" = 0 ] && pass "Quit ends with code 0" || fail "Quit ended with code ${exit_code:-none}"
  [ -f "$config/window.json" ] && pass "window.json written" || fail "no window.json"
  start_app
  wait_until 400 has_visible_window || fail "no window at the next start"
  wait_until 100 eval '[ "$(geometry "$(visible_window)")" = "$placed" ]'
  again="$(geometry "$(visible_window)")"
  [ "$again" = "$placed" ] && pass "the next start restores the placement ($again)" \
    || fail "placement not restored: was $placed, now $again"
  ;;
sign_in)
  # The Recorder panel's note was seen before, so a first press records.
  printf '{"note_seen":true}' > "$config/state.json"
  start_app
  wait_until 200 has_visible_window || fail "no main window"
  wait_until 100 served_at_least /dashboard 1 || fail "no portal page"
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)"
  wait_until 100 eval 'tray_layout "$name" | grep -q "Not signed in"' && pass "signed out at first" \
    || fail "the tray does not say signed out"
  sign_in_on_the_portal sign-in
  wait_until 100 eval 'sed -n "/^POST \/fake\/sign-in$/,\$p" "$home/fake.log" | grep -q "^GET /v1/users/me \[desktop\]$"' \
    && pass "the recorder checked the sign-in with the new token" || fail "no sign-in check by the program"
  wait_until 100 eval '! tray_layout "$name" | grep -q "Not signed in"' && pass "the tray no longer says signed out" \
    || fail "the tray still says signed out"
  # Signed in, the start entry records (the record shortcut is on in this
  # session, so the entry names it); Quit then saves the recording first.
  capturing() { pactl list source-outputs 2>/dev/null | grep -q "application.process.id = \"$app_pid\""; }
  capturing && fail "a capture was open before Start recording"
  tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry naming the shortcut"
  wait_until 150 eval 'tray_layout "$name" | grep -q "Stop recording (Ctrl+Alt+Shift+R twice)"' \
    && pass "Start recording records" || fail "Start recording did not record: $(tray_layout "$name")"
  wait_until 50 capturing && pass "the program captures while it records" || fail "no capture of the program's"
  quit_from_tray || fail "no Quit entry in the tray"
  wait_exit || fail "Quit did not end the program"
  grep -qF 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' "$home/fake.log" \
    && pass "Quit saves the running recording first" || fail "Quit did not end the meeting: $(grep '^body' "$home/fake.log")"
  [ "${exit_code:-}" = 0 ] && pass "Quit through the recorder ends with code 0" || fail "Quit ended with ${exit_code:-none}"
  ;;
panel)
  start_app
  wait_until 200 has_visible_window || fail "no main window"
  wait_until 100 served_at_least /dashboard 1 || fail "no portal page"
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)"
  xdotool windowactivate --sync "$(visible_window)" 2>/dev/null
  sleep 1
  xdotool mousemove 70 263 click 1 2>/dev/null          # the fake portal's "Sign in" link
  wait_until 150 served_at_least /login 1 || fail "the sign-in link was not followed"
  sleep 1
  xdotool mousemove 88 271 click 1 2>/dev/null          # its "Sign in" button
  wait_until 100 eval '! tray_layout "$name" | grep -q "Not signed in"' || fail "the sign-in did not take"
  # The tray's "Recorder settings" opens the panel at the window's right edge.
  tray_click "$name" "Recorder settings" || fail "no Recorder settings in the tray"
  sleep 2
  shot panel-recorder
  w="$(visible_window)"
  width="$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')"
  xdotool mousemove --window "$w" $((width - 99)) 72 click 1 2>/dev/null   # its Settings tab
  sleep 1
  shot panel-settings
  # The first switch, "Record calls automatically", turned off from the keyboard.
  xdotool key Tab space 2>/dev/null
  wait_until 100 grep -q '"auto_record": false' "$config/settings.json" \
    && pass "a switch in the panel lands in settings.json" || fail "settings.json: $(cat "$config/settings.json")"
  # "Sign out" in the panel's footer, reached by its place in the tab order.
  for _ in $(seq 23); do xdotool key Tab 2>/dev/null; done
  xdotool key space 2>/dev/null
  wait_until 100 eval 'tray_layout "$name" | grep -q "Not signed in"' \
    && pass "Sign out in the panel signs out" || fail "the tray does not say signed out after Sign out"
  wait_until 100 eval '[ "$(served /login)" -ge 2 ]' && pass "the portal went to its sign-in page" \
    || fail "the portal was not sent to its sign-in page"
  shot panel-signed-out
  ;;
record_by_hand)
  # A recording by hand from the tray, end to end: the service's session, the
  # audio socket, speech played into the output sink reaching the call-audio
  # channel, the service's transcript back in the program, and the stop.
  started_and_signed_in record-sign-in
  audio="/ws/session-1/audio-stream"
  tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry"
  wait_until 100 grep -q '^POST /v1/live/start \[desktop\]$' "$home/fake.log" && pass "Start recording asks the service for a session" \
    || fail "no POST /v1/live/start"
  wait_until 100 fake_has "ws $audio text auth" || fail "the audio socket did not open"
  [ "$(grep "^ws $audio " "$home/fake.log" | head -n 1)" = "ws $audio text auth" ] \
    && pass "the audio socket's first message is the auth frame" || fail "the audio socket began: $(grep "^ws $audio " "$home/fake.log" | head -n 2)"
  wait_until 100 eval 'tray_layout "$name" | grep -q "Recording: "' && pass "the tray says it records" \
    || fail "the tray does not say Recording: $(tray_layout "$name")"
  # Speech into the output sink: the call audio is the monitor of that sink.
  espeak-ng -w "$home/speech.wav" "Hello from the call. This is what the other side says." >/dev/null 2>&1
  loud_right() { grep "^ws $audio binary " "$home/fake.log" | awk '$8 >= 1000 {found=1} END {exit !found}'; }
  for _ in 1 2 3; do
    paplay -d tessaril_out "$home/speech.wav" 2>/dev/null
    loud_right && break
  done
  wait_until 50 loud_right && pass "the speech reaches the right channel of the frames the service receives" \
    || fail "no loud right channel: $(grep "^ws $audio binary " "$home/fake.log" | awk '{print $8}' | sort -n | tail -n 3 | tr '\n' ' ')"
  shot recording
  # The recording reaches what the portal's page reads of the program.
  wait_until 100 grep -q '^report dashboard: desktop_info {"ok":true,"value":{.*"recording":true,"session_id":"session-1"' \
    "$home/fake.log" && pass "the portal's page sees the recording (desktop_info)" \
    || fail "the portal's page never saw the recording: $(grep '^report dashboard' "$home/fake.log" | tail -n 2)"
  lines_before_stop="$(wc -l < "$home/fake.log")"
  tray_click "$name" "Stop recording (Ctrl+Alt+Shift+R twice)" || fail "no Stop recording entry"
  wait_until 150 fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' \
    && pass "Stop ends the meeting with PATCH {\"status\":\"completed\"}" || fail "no PATCH completed: $(grep '^body' "$home/fake.log")"
  after="$(tail -n +"$((lines_before_stop + 1))" "$home/fake.log" | grep "^ws $audio ")"
  stop_at="$(grep -n -F '{"type":"stop"}' <<< "$after" | head -n 1 | cut -d: -f1)"
  if [ -n "$stop_at" ]; then
    head -n "$stop_at" <<< "$after" | grep -q ' binary ' && pass "the remaining blocks go before the stop message" \
      || fail "no block between Stop and the stop message"
    tail -n +"$stop_at" <<< "$after" | grep -q ' close ' && pass "the stop message is followed by a close" \
      || fail "no close after the stop message: $after"
  else
    fail "no {\"type\":\"stop\"} after Stop: $(tail -n 5 <<< "$after")"
  fi
  wait_until 100 eval 'tray_layout "$name" | grep -q "Start recording"' && pass "the tray is back to Start recording" \
    || fail "the tray after the stop: $(tray_layout "$name")"
  wait_until 100 eval 'grep "^report dashboard: desktop_info" "$home/fake.log" | tail -n 1 | grep -q "\"recording\":false"' \
    && pass "and sees it end" || fail "the portal's page did not see the end"
  ;;
pending_end_after_kill)
  # A recording stopped while the service cannot be reached keeps its meeting
  # end in state.json; the program is then killed outright, and its next start
  # ends the meeting with the service and forgets the entry.
  started_and_signed_in pending-sign-in
  tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry"
  wait_until 150 grep -qF "ws /ws/session-1/audio-stream text auth" "$home/fake.log" || fail "the recording did not start"
  kill -USR1 "$fake_pid"
  wait_until 100 grep -q '^fake service stopped' "$home/fake.log" || fail "the fake did not stop"
  tray_click "$name" "Stop recording (Ctrl+Alt+Shift+R twice)" || fail "no Stop recording entry"
  pending() {
    /usr/bin/python3 -c 'import json, sys
ends = json.load(open(sys.argv[1])).get("pending_ends") or []
sys.exit(0 if any(e.get("session_id") == "session-1" for e in ends) else 1)' "$config/state.json" 2>/dev/null
  }
  wait_until 300 pending && pass "the end the service did not take is kept in state.json" \
    || fail "no pending end in state.json: $(cat "$config/state.json" 2>&1)"
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null
  pending && pass "the pending end survives kill -9" || fail "state.json after kill -9: $(cat "$config/state.json" 2>&1)"
  kill -USR2 "$fake_pid"
  wait_until 100 grep -q '^fake service listening again' "$home/fake.log" || fail "the fake did not come back"
  grep -q '^body PATCH /v1/meeting-sessions/session-1 ' "$home/fake.log" && fail "the end reached the service before the restart"
  start_app --minimized
  wait_until 450 grep -qF 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' "$home/fake.log" \
    && pass "the next start ends the meeting with the service" || fail "the next start sent no end"
  wait_until 100 eval '! pending' && pass "the settled end leaves state.json" \
    || fail "state.json after the end: $(cat "$config/state.json" 2>&1)"
  ;;
floating_bar)
  # A recording with the main window closed to the tray: the floating bar
  # floats at the work area's bottom-right corner, steps aside while the
  # Tessaril window is in front and comes back when another window is, never
  # becomes the active window, and goes once the recording has ended. A
  # compositor runs, as on a desktop: the bar's round page has the desktop
  # around it.
  xcompmgr >/dev/null 2>&1 & pids+=($!)
  signed_in_with_another_program_in_front bar-sign-in
  active() { xdotool getactivewindow 2>/dev/null; }
  bar_shows() { [ -n "$(bar_window)" ]; }
  bar_gone() { ! bar_shows; }
  tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry"
  wait_until 150 tray_says "Recording: " || fail "the recording did not start: $(tray_layout "$name")"
  wait_until 100 bar_shows && pass "the floating bar appears during the recording" || fail "no floating bar"
  bar="$(bar_window)"
  # The screen is 1280 x 800 and has no panel: 16 px in from its corner.
  wait_until 50 eval '[ "$(geometry "$bar")" = "1200,720 64x64 " ]' \
    && pass "the bar sits at the work area's bottom-right corner, 64 x 64" || fail "the bar's place: $(geometry "$bar")"
  logged "floating bar opened at (1200, 720)" && pass "its opening is logged with its place" \
    || fail "no opening line: $(grep 'floating bar' "$logfile")"
  [ "$(active)" = "$other" ] && pass "the other program keeps the focus" || fail "the active window became $(active)"
  # Its page draws the red recording mark in the middle; its corners show the
  # desktop beside the bar, not a square of black.
  mark_drawn() { colours 1228 748 8 8 | head -n 1 | awk '{exit !($1 > 200 && $2 < 120)}'; }
  wait_until 100 mark_drawn && pass "the bar's page draws its mark" || fail "the bar's middle: $(colours 1228 748 8 8 | head -n 1)"
  desktop="$(colours 1190 710 4 4 | head -n 1)"
  [ -n "$desktop" ] && [ "$(colours 1200 720 3 3 | head -n 1)" = "$desktop" ] && [ "$(colours 1261 781 3 3 | head -n 1)" = "$desktop" ] \
    && pass "the bar's corners show the desktop ($desktop)" || fail "the bar's corners: $(colours 1200 720 3 3 | head -n 1) beside $desktop"
  shot floating-bar
  tray_click "$name" "Open Tessaril" || fail "no Open Tessaril entry"
  wait_until 150 has_visible_window || fail "the Tessaril window did not come back"
  wait_until 50 bar_gone && pass "the bar steps aside while the Tessaril window is in front" \
    || fail "the bar stayed in view over the Tessaril window"
  shot floating-bar-aside
  xdotool windowactivate --sync "$other" 2>/dev/null
  wait_until 50 bar_shows && pass "it comes back when another window takes the front" || fail "the bar did not come back"
  [ "$(active)" = "$other" ] && pass "coming back takes no focus" || fail "the active window became $(active)"
  stands_at() { [ "$(geometry "$bar")" = "$1 " ]; }  # <x,y wxh>
  wait_until 30 stands_at "1200,720 64x64" && pass "it comes back where it stood" || fail "it came back at $(geometry "$bar")"
  # Twice more, the Tessaril window in front and another program again: where it stood each time.
  aside_and_back() {
    tray_click "$name" "Open Tessaril" || fail "no Open Tessaril entry"
    wait_until 150 has_visible_window || fail "the Tessaril window did not come back"
    wait_until 50 bar_gone || fail "the bar stayed in view over the Tessaril window"
    xdotool windowactivate --sync "$other" 2>/dev/null
    wait_until 50 bar_shows || fail "the bar did not come back"
  }
  for round in 2 3; do
    aside_and_back
    wait_until 30 stands_at "1200,720 64x64" && pass "aside and back again ($round): where it stood" \
      || fail "aside and back again ($round): at $(geometry "$bar")"
  done
  xdotool mousemove --sync 1232 752 click 1 2>/dev/null
  sleep 0.5
  [ "$(active)" != "$(bar_window)" ] && [ "$(active)" = "$other" ] && pass "a click on the bar does not activate it" \
    || fail "after a click the active window is $(active)"
  away() { xdotool mousemove --sync 600 300 2>/dev/null; }
  away
  wait_until 50 stands_at "1200,720 64x64" || fail "the bar did not close when the pointer left: $(geometry "$bar")"
  # A quick click while the hover's opening is under way: once the pointer
  # leaves, the bar is back at its corner at rest, and the next hover opens it.
  for delay in 0.05 0.15 0.3 0.6; do
    xdotool mousemove --sync 1232 752 2>/dev/null
    sleep "$delay"
    xdotool click 1 2>/dev/null
    sleep 0.3
    away
    wait_until 50 stands_at "1200,720 64x64" && pass "a click $delay s after the pointer came: at rest at its corner once it left" \
      || fail "a click $delay s after the pointer came: $(geometry "$bar") once it left"
    xdotool mousemove --sync 1232 752 2>/dev/null
    wait_until 50 stands_at "682,720 582x64" && pass "and the next hover opens it" || fail "the next hover: $(geometry "$bar")"
    away
    wait_until 50 stands_at "1200,720 64x64" || fail "the hover's close: $(geometry "$bar")"
  done
  # Dragged 50 px up and left while open, it rests there, and comes back there.
  xdotool mousemove --sync 1232 752 2>/dev/null
  wait_until 50 stands_at "682,720 582x64" || fail "the hover before the drag: $(geometry "$bar")"
  xdotool mousemove 1240 750 mousedown 1 2>/dev/null
  for step in 1 2 3 4 5; do xdotool mousemove $((1240 - step * 10)) $((750 - step * 10)) 2>/dev/null; sleep 0.1; done
  xdotool mouseup 1 2>/dev/null
  wait_until 50 stands_at "632,670 582x64" || fail "after the drag: $(geometry "$bar")"
  away
  wait_until 50 stands_at "1150,670 64x64" && pass "dragged while open, it rests where the drag took its circle" \
    || fail "after the drag it rests at $(geometry "$bar")"
  aside_and_back
  wait_until 30 stands_at "1150,670 64x64" && pass "after the drag, aside and back: where it stood" \
    || fail "after the drag, aside and back: at $(geometry "$bar")"
  [ "$(active)" = "$other" ] && pass "none of it took the focus" || fail "the active window became $(active)"
  tray_click "$name" "Stop recording (Ctrl+Alt+Shift+R twice)" || fail "no Stop recording entry"
  wait_until 150 fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' || fail "the recording was not saved"
  wait_until 200 bar_gone && pass "the bar closes after the recording" || fail "the bar stayed after the recording"
  ;;
floating_bar_controls)
  # The bar's own controls in the running program, the Tessaril window away:
  # a hover opens it and its clock runs, Mute leaves the microphone out of the
  # call's audio, a drag moves it without taking the focus, and Stop saves the
  # recording; the bar then says so and goes.
  signed_in_with_another_program_in_front bar-controls-sign-in
  tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry"
  wait_until 150 tray_says "Recording: " || fail "the recording did not start: $(tray_layout "$name")"
  wait_until 100 eval '[ -n "$(bar_window)" ]' || fail "no floating bar"
  bar="$(bar_window)"
  wait_until 50 eval '[ "$(geometry "$bar")" = "1200,720 64x64 " ]' || fail "the bar's place: $(geometry "$bar")"
  sleep 1
  shot bar-closed
  # A hover opens it to 582 px, to the left of where it stood.
  xdotool mousemove 1232 752 2>/dev/null
  wait_until 50 eval '[ "$(geometry "$bar")" = "682,720 582x64 " ]' && pass "a hover opens the bar leftwards to 582 x 64" \
    || fail "opened: $(geometry "$bar")"
  sleep 1
  shot bar-open
  bar_text() { page_text "Tessaril is recording"; }
  clock() { bar_text | sed -n 's/^timer: //p' | head -n 1; }
  first="$(clock)"; sleep 2.5; second="$(clock)"
  [[ "$first" =~ ^[0-9]+:[0-9][0-9]$ ]] && [[ "$second" =~ ^[0-9]+:[0-9][0-9]$ ]] && [ "$first" != "$second" ] \
    && pass "the open bar's clock runs ($first, then $second)" || fail "the clock read $first, then $second"
  # Mute: speech into the microphone reaches the service no more.
  audio="/ws/session-1/audio-stream"
  espeak-ng -w "$home/mic.wav" "This is the person at this computer speaking." >/dev/null 2>&1
  loud_left_after() { tail -n +"$1" "$home/fake.log" | grep "^ws $audio binary " | awk '$6 >= 1000 {found=1} END {exit !found}'; }
  for _ in 1 2 3; do paplay -d mic_feed "$home/mic.wav" 2>/dev/null; loud_left_after 1 && break; done
  loud_left_after 1 && pass "the microphone is heard before Mute" || fail "the microphone was not heard"
  click_on "Tessaril is recording" "Leave your microphone out of the recording" || fail "no Mute button on the bar"
  wait_until 50 eval 'bar_text | grep -qF "Live desktop call · your mic is left out"' && pass "the bar says the microphone is left out" \
    || fail "after Mute the bar says: $(bar_text | tr '\n' '|')"
  mark=$(($(wc -l < "$home/fake.log") + 1))
  paplay -d mic_feed "$home/mic.wav" 2>/dev/null
  sleep 1
  frames="$(tail -n +"$mark" "$home/fake.log" | grep -c "^ws $audio binary ")"
  [ "$frames" -ge 4 ] && ! loud_left_after "$mark" && pass "muted, the microphone's side is silent ($frames frames)" \
    || fail "after Mute: $frames frames, loudest left $(tail -n +"$mark" "$home/fake.log" | grep "^ws $audio binary " | awk '{print $6}' | sort -n | tail -n 1)"
  # A drag of 50 px to the left and 50 px up moves the window by as much.
  before="$(geometry "$bar")"
  xdotool mousemove 1240 750 mousedown 1 2>/dev/null
  for step in 1 2 3 4 5; do xdotool mousemove $((1240 - step * 10)) $((750 - step * 10)) 2>/dev/null; sleep 0.1; done
  xdotool mouseup 1 2>/dev/null
  wait_until 50 eval 'read -r at _ <<< "$(geometry "$bar")"; [ "$at" = "632,670" ]' \
    && pass "a drag of 50 px moves the bar by 50 px ($before to $(geometry "$bar"))" || fail "after the drag: $before to $(geometry "$bar")"
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$other" ] && pass "the drag leaves the other program active" \
    || fail "the active window became $(xdotool getactivewindow 2>/dev/null)"
  # Stop saves the recording; the bar says so, then goes.
  click_on "Tessaril is recording" "Stop and save" || fail "no Stop button on the bar"
  wait_until 150 fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' && pass "Stop on the bar saves the recording" \
    || fail "the recording was not saved"
  wait_until 50 eval 'bar_text | grep -qF "Saved · the report is on its way"' && pass "the bar says the recording is saved" \
    || fail "the bar says: $(bar_text | tr '\n' '|')"
  wait_until 150 eval '[ -z "$(bar_window)" ]' && pass "and then it goes" || fail "the bar stayed"
  ;;
record_shortcut)
  # The record shortcut starts a real recording; pressed while recording it
  # only asks for a second press, and the second press stops and saves it.
  started_and_signed_in shortcut-sign-in
  wait_until 100 logged "keyboard shortcut Ctrl+Alt+Shift+R is on" || fail "the record shortcut is not on"
  xdotool key --clearmodifiers ctrl+alt+shift+r 2>/dev/null
  wait_until 150 eval 'tray_layout "$name" | grep -q "Recording: "' && pass "the record shortcut starts a recording" \
    || fail "the shortcut did not record: $(tray_layout "$name")"
  wait_until 100 grep -qF "ws /ws/session-1/audio-stream text auth" "$home/fake.log" || fail "no audio socket"
  xdotool key --clearmodifiers ctrl+alt+shift+r 2>/dev/null
  wait_until 100 grep -q 'string "Press Ctrl+Alt+Shift+R again to stop and save"' "$home/notify.log" \
    && pass "a press while recording asks for a second press" || fail "no stop hint"
  tray_layout "$name" | grep -q "Recording: " && ! grep -q '^body PATCH' "$home/fake.log" \
    && pass "one press does not stop the recording" || fail "one press stopped the recording"
  xdotool key --clearmodifiers ctrl+alt+shift+r 2>/dev/null
  wait_until 150 grep -qF 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' "$home/fake.log" \
    && pass "the second press stops and saves the recording" || fail "the second press did not stop it"
  wait_until 100 eval 'tray_layout "$name" | grep -q "Start recording"' || fail "the tray did not go back to Start recording"
  # Ended from outside (a log-out's SIGTERM) while recording, the program
  # stops and saves the recording before it goes.
  xdotool key --clearmodifiers ctrl+alt+shift+r 2>/dev/null
  wait_until 100 grep -qF "ws /ws/session-2/audio-stream text auth" "$home/fake.log" || fail "no second recording"
  kill -TERM "$app_pid"
  wait_exit || fail "the program did not end after SIGTERM"
  [ "$exit_code" = 0 ] || fail "SIGTERM ended the program with $exit_code"
  grep -qF 'body PATCH /v1/meeting-sessions/session-2 {"status":"completed"}' "$home/fake.log" \
    && pass "SIGTERM saves the running recording before the program ends" || fail "SIGTERM left the recording open"
  ;;
screen_moment)
  # While recording, the capture shortcut opens the capture window with the
  # screen as it was; a drag over a part, a note and a mark, then Save: the
  # service gets one multipart upload of that part, and the window closes.
  started_and_signed_in moment-sign-in
  record_then_capture
  wait_until 150 eval '[ -n "$(capture_window)" ]' && pass "the capture shortcut opens the capture window" \
    || fail "no capture window: $(grep -i 'moment\|capture' "$logfile" | tail -n 3)"
  logged "screen moment: 1280 by 800 taken" && pass "the whole screen was grabbed" || fail "the grab: $(grep 'screen moment' "$logfile")"
  read -r left top width height <<< "$(client_area "$(capture_window)")"
  # The picture (1280 x 800) fitted into the stage, between the page's head
  # and its form, 18 px in from either side.
  stage_w=$((width - 36)); stage_top=$((top + 96)); stage_h=$((height - 96 - 170))
  read -r fw fh <<< "$(awk -v sw="$stage_w" -v sh="$stage_h" 'BEGIN { s = sw / 1280; if (sh / 800 < s) s = sh / 800; if (s > 1) s = 1; printf "%d %d", 1280 * s, 800 * s }')"
  fx=$((left + 18 + (stage_w - fw) / 2)); fy=$((stage_top + (stage_h - fh) / 2))
  # On the screen: the page's light head and form around the picture of the
  # screen as it was (the Tessaril window put away for the grab: a dark desktop).
  light() { colours "$@" | head -n 1 | awk '{exit !($1 > 200 && $2 > 200 && $3 > 200)}'; }
  dark() { colours "$@" | head -n 1 | awk '{exit !($1 + $2 + $3 < 150)}'; }
  wait_until 100 eval 'light $((left + 10)) $((top + 10)) 100 20 && dark $((fx + fw / 4)) $((fy + fh / 3)) $((fw / 4)) $((fh / 4))' \
    && pass "the capture window shows its page around the moment's picture" \
    || fail "the capture window shows $(colours $((left + 10)) $((top + 10)) 100 20 | head -n 1) and $(colours $((fx + fw / 4)) $((fy + fh / 3)) 20 20 | head -n 1)"
  # The page puts the focus in its note: typed at once, with no click into the
  # page, the keys land there.
  wait_until 50 eval '[ "$(xdotool getactivewindow 2>/dev/null)" = "$(capture_window)" ]' \
    || fail "the capture window is not the active one"
  xdotool type --delay 20 "Budget approved" 2>/dev/null
  wait_until 50 page_says "Capture screen" "entry: Budget approved" && pass "keys typed at once reach the note" \
    || fail "the note after typing: $(page_of "Capture screen" | grep '^entry' | tr '\n' '|')"
  shot capture-window
  xdotool mousemove $((fx + fw * 2 / 10)) $((fy + fh * 25 / 100)) mousedown 1 2>/dev/null
  for step in 1 2 3 4; do
    xdotool mousemove $((fx + fw * (2 + step) / 10)) $((fy + fh * (25 + step * 125 / 10) / 100)) 2>/dev/null; sleep 0.1
  done
  xdotool mouseup 1 2>/dev/null
  sleep 0.5
  xdotool mousemove $((left + 195)) $((top + height - 76)) click 1 2>/dev/null
  sleep 0.5
  shot capture-chosen
  xdotool mousemove $((left + width - 52)) $((top + height - 34)) click 1 2>/dev/null
  wait_until 150 fake_has "moment /v1/meeting-sessions/session-1/screen-moments" && pass "Save posts the moment" \
    || fail "no moment posted: $(grep 'screen moment' "$logfile" | tail -n 3)"
  moment="$(grep '^moment ' "$home/fake.log")"
  [ "$(grep -c '^moment ' "$home/fake.log")" = 1 ] && pass "one upload" || fail "uploads: $moment"
  echo "$moment" | grep -qF "parts captured_at_ms,mark_type,note,file png " && echo "$moment" | grep -qF " mark task note Budget approved" \
    && pass "the upload holds the typed note and the chosen mark" || fail "the upload: $moment"
  size="$(echo "$moment" | sed -n 's/.* png \([0-9]*x[0-9]*\) .*/\1/p')"
  pw="${size%x*}"; ph="${size#*x}"
  # The drag covered 0.4 of the picture's width and 0.5 of its height.
  [ "${pw:-0}" -ge 470 ] && [ "${pw:-0}" -le 555 ] && [ "${ph:-0}" -ge 368 ] && [ "${ph:-0}" -le 432 ] \
    && pass "the PNG is the dragged part ($size of 1280x800)" || fail "the PNG is $size"
  logged "screen moment saved to session session-1 (${pw} by ${ph})" && pass "the save is logged with its size" \
    || fail "the log: $(grep 'screen moment' "$logfile" | tail -n 2)"
  wait_until 100 eval '[ -z "$(capture_window)" ]' && pass "the capture window closes after the save" \
    || fail "the capture window stayed"
  # Another capture, left at once with Escape, without a click: nothing is sent.
  xdotool key --clearmodifiers ctrl+alt+shift+s 2>/dev/null
  wait_for 20 eval '[ -n "$(capture_window)" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$(capture_window)" ]' \
    || fail "no second capture window in front"
  # Its page has shown the picture, so its keys are heard.
  read -r left top width height <<< "$(client_area "$(capture_window)")"
  wait_for 20 eval 'light $((left + 10)) $((top + 10)) 100 20 && dark $((fx + fw / 4)) $((fy + fh / 3)) $((fw / 4)) $((fh / 4))' \
    || fail "the second capture page did not show its picture"
  xdotool key --clearmodifiers Escape 2>/dev/null
  wait_for 10 eval '[ -z "$(capture_window)" ]' && pass "Escape closes the capture window at once" \
    || fail "Escape left the capture window open"
  [ "$(grep -c '^moment ' "$home/fake.log")" = 1 ] && pass "and sends nothing" || fail "uploads: $(grep '^moment ' "$home/fake.log")"
  ;;
screen_moment_signed_out)
  # Signed out while the capture window is open: its Save says so and sends
  # nothing, and the capture shortcut, pressed while signed out, captures
  # nothing and says why.
  started_and_signed_in moment-out-sign-in
  record_then_capture
  wait_until 150 eval '[ -n "$(capture_window)" ]' || fail "no capture window"
  # The portal's own Sign out (its link, then its page's button), in the Tessaril window.
  tray_click "$name" "Open Tessaril" || fail "no Open Tessaril entry"
  wait_until 150 has_visible_window || fail "the Tessaril window did not come back"
  xdotool windowactivate --sync "$(visible_window)" 2>/dev/null
  wait_until 50 click_on "Tessaril portal" "Sign out" || fail "no Sign out link on the portal"
  wait_until 100 served_at_least /logout 1 || fail "the portal's Sign out link was not followed"
  wait_until 50 click_on "Tessaril portal" "Sign out" || fail "no Sign out button on the portal's page"
  wait_until 100 fake_has "report logout: handed_over" || fail "the portal's sign-out did not take"
  xdotool windowactivate --sync "$(capture_window)" 2>/dev/null
  signed_out="You're signed out of Tessaril. Open Tessaril, sign in, then try again."
  wait_until 100 eval 'click_on "Capture screen" Save; page_says "Capture screen" "$signed_out"' \
    && pass "Save in the capture window says the user is signed out" \
    || fail "the capture page shows: $(page_of "Capture screen" | tr '\n' '|')"
  shot capture-signed-out
  ! grep -q '^moment ' "$home/fake.log" && pass "nothing is uploaded" || fail "a moment was sent: $(grep '^moment ' "$home/fake.log")"
  click_on "Capture screen" Cancel
  wait_until 100 eval '[ -z "$(capture_window)" ]' && pass "Cancel closes the capture window" || fail "the capture window stayed"
  xdotool key --clearmodifiers ctrl+alt+shift+s 2>/dev/null
  wait_until 100 grep -q 'string "Sign in to Tessaril first."' "$home/notify.log" \
    && pass "the capture shortcut, signed out, says to sign in first" \
    || fail "no sign-in notice: $(grep -i 'moment' "$logfile" | tail -n 2)"
  sleep 1
  [ -z "$(capture_window)" ] && pass "and opens no capture window" || fail "a capture window opened while signed out"
  ;;
auto_record_zoom)
  # A Zoom call seen by its hold of the test microphone is recorded by itself
  # once it has been on for start_after_seconds, and saved once it has been
  # gone for end_after_seconds.
  call_settings 4 5
  started_and_signed_in zoom-sign-in
  # The strip comes back under the portal's page of the signed-in account.
  wait_for 15 strip_shows || fail "no status strip after the sign-in"
  start_call zoom zoom --record fake_mic || fail "no zoom stand-in"
  wait_until 100 logged "call seen: Zoom (Zoom has the microphone)" && pass "the Zoom call is seen" \
    || fail "the call was not seen: $(grep -i 'microphone\|call' "$logfile" | tail -n 3)"
  seen_at="$(now_ms)"
  wait_until 30 tray_says "Zoom call seen" && pass "the phase is detected (the tray says Zoom call seen)" \
    || fail "the tray during the countdown: $(tray_layout "$name")"
  [ "$(starts)" = 0 ] && pass "nothing starts before start_after_seconds" || fail "a start came at once"
  sleep 0.5
  shot zoom-detected  # the strip says "Zoom call seen" and counts down: "Recording starts in … s"
  wait_until 150 eval '[ "$(starts)" -ge 1 ]' || fail "no POST /v1/live/start"
  waited=$(( $(now_ms) - seen_at ))
  [ "$waited" -ge 3500 ] && pass "the session starts by itself $waited ms after the call was seen" \
    || fail "the start came $waited ms after the call was seen"
  grep -q '^body POST /v1/live/start {"title":"Zoom call","disclosed":true,"app":"zoom","meet_code":null,"call_started_at":"[^"]*","continues":null,"manual":false,"force":false}$' \
    "$home/fake.log" && pass "the start names the Zoom call, not by hand" || fail "the start body: $(grep '^body POST' "$home/fake.log")"
  wait_until 100 eval 'tray_says "Recording: Zoom call"' && pass "the tray says it records the Zoom call" \
    || fail "the tray after the start: $(tray_layout "$name")"
  wait_until 100 fake_has "ws /ws/session-1/audio-stream binary" && pass "audio frames reach the service" \
    || fail "no audio frames: $(grep '^ws ' "$home/fake.log" | tail -n 3)"
  wait_until 50 eval '[ "$(start_notifications)" = 1 ]' && pass "one notification says it records" \
    || fail "start notifications: $(start_notifications)"
  shot zoom-recording
  stopped_at="$(now_ms)"
  stop_call "$zoom"
  wait_until 100 logged "the Zoom call looks over: Zoom let go of the microphone" && pass "the call's end is seen" \
    || fail "the call's end was not seen"
  fake_has 'body PATCH /v1/meeting-sessions/session-1' && fail "the recording ended at once"
  sleep 0.5
  shot zoom-ending  # the strip counts down to the end
  wait_until 150 fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' || fail "no PATCH completed"
  gone=$(( $(now_ms) - stopped_at ))
  [ "$gone" -ge 5000 ] && pass "the recording is saved $gone ms after the call ended" \
    || fail "the recording ended $gone ms after the call"
  logged "s ago (Zoom let go of the microphone); ending the recording" \
    && logged "stopping the recording of session session-1: The call ended, so the recording was saved." \
    && pass "the recording ends because the call ended" || fail "no end lines in the log"
  wait_until 100 eval 'tray_says "Watching for calls"' && pass "the tray is back to watching" \
    || fail "the tray after the end: $(tray_layout "$name")"
  sleep 2
  [ "$(starts)" = 1 ] && pass "nothing starts again" || fail "$(starts) starts"
  ;;
back_to_work)
  # Three work windows, then a Zoom call of 70 s that takes the front, is
  # recorded by itself and ends, with the Tessaril window closed to the tray:
  # the "Back to your work" card comes up at the work area's corner without
  # taking the focus, lists the windows by their programs' labels, front-most
  # first as they were when the call began, brings them back in that order
  # (the first activated) and shows the meeting's follow-up as the service
  # has it. Its going away 180 s later is the card step's, on a fake clock.
  printf '{"app_origin":"%s","start_after_seconds":2,"end_after_seconds":3,"resume_work":true}' "$origin" \
    > "$config/settings.json"
  started_and_signed_in card-sign-in
  close_by_keys "$(visible_window)"
  wait_until 150 no_visible_window || fail "closing did not hide the window"
  active() { xdotool getactivewindow 2>/dev/null; }
  window_of() { xdotool search --all --pid "$1" --onlyvisible --name . 2>/dev/null | head -n 1; }
  start_call code code --window "plan.md - Visual Studio Code" || fail "no code stand-in"
  start_call browser firefox --window "Budget - Mozilla Firefox" || fail "no firefox stand-in"
  start_call notes notepad --window "notes.txt - Notepad" || fail "no notepad stand-in"
  code_w="$(window_of "$code")" browser_w="$(window_of "$browser")" notes_w="$(window_of "$notes")"
  for w in "$code_w" "$browser_w" "$notes_w"; do
    xdotool windowactivate --sync "$w" 2>/dev/null
    wait_until 30 eval '[ "$(active)" = "$w" ]' || fail "$(xdotool getwindowname "$w") did not become active"
  done
  call_began=$SECONDS
  start_call zoom zoom --record fake_mic --window "Zoom Meeting" || fail "no zoom stand-in"
  zoom_w="$(window_of "$zoom")"
  wait_until 50 eval '[ -n "$zoom_w" ] && [ "$(active)" = "$zoom_w" ]' && pass "the Zoom meeting takes the front" \
    || fail "the active window is $(active), not the meeting's ($zoom_w)"
  wait_until 100 logged "call seen: Zoom" || fail "the call was not seen: $(grep -i 'call' "$logfile" | tail -n 3)"
  wait_until 150 fake_has "ws /ws/session-1/audio-stream text auth" && pass "the call is recorded by itself" \
    || fail "the call was not recorded"
  card_window() { shown_window "$app_pid" '^Back to your work$'; }
  rest=$((70 - (SECONDS - call_began)))
  [ "$rest" -gt 0 ] && sleep "$rest"
  [ -z "$(card_window)" ] || fail "a card came during the call"
  stop_call "$zoom"
  wait_until 150 fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' \
    && pass "the recording is saved once the call is over" || fail "no PATCH completed"
  # Back at work in the browser while the card is on its way.
  xdotool windowactivate --sync "$browser_w" 2>/dev/null
  wait_until 30 eval '[ "$(active)" = "$browser_w" ]' || fail "the browser did not become active"
  # Every change of the active window from here on, one line each (the first the browser).
  stdbuf -oL xprop -root -spy _NET_ACTIVE_WINDOW >> "$home/active.log" 2>/dev/null & spy=$!
  pids+=($spy)
  # The active windows in turn: openbox clears it to none between two windows,
  # and may write the same one again; neither is a change.
  actives() {
    sed 's/.*# //; s/,.*//' "$home/active.log" | while read -r id; do [ "$((id))" = 0 ] || printf '%d\n' "$id"; done \
      | uniq | tr '\n' ' '
  }
  wait_until 200 eval '[ -n "$(card_window)" ]' && pass "the card comes after the call" \
    || fail "no card: $(grep 'resume' "$logfile" | tail -n 3)"
  card="$(card_window)"
  logged "resume: the call is over; 3 windows offered back" && pass "three windows are offered back" \
    || fail "the offer: $(grep 'resume' "$logfile" | tail -n 3)"
  # The screen is 1280 x 800 with no panel: 16 px in from the corner, 380
  # wide, as high as its page asks (between 180 and 640).
  at_corner() {
    read -r x y w h <<< "$(geometry "$card" | tr ',x' '  ')"
    [ "${x:-0}" = 884 ] && [ "${w:-0}" = 380 ] && [ $((y + h)) = 784 ] && [ "$h" -ge 180 ] && [ "$h" -le 640 ]
  }
  wait_until 50 at_corner && pass "the card sits at the work area's bottom-right corner ($(geometry "$card"))" \
    || fail "the card's place: $(geometry "$card")"
  [ "$(active)" = "$browser_w" ] && pass "the browser keeps the focus" || fail "the active window became $(active)"
  card_page() { page_text "Back to your work"; }
  card_says() { page_says "Back to your work" "$1"; }
  wait_for 15 card_says "Send the stand-in deck to Alex" && pass "the card shows the report's follow-up" \
    || fail "the card shows: $(card_page | tr '\n' '|')"
  seen="$(card_page)"
  holds_all "$seen" "Book the review room" "The review moves to Friday" "Alex asked for a day more." \
    && pass "both tasks and the open change, with its detail" \
    || fail "the follow-up: $(tr '\n' '|' <<< "$seen")"
  fake_has "GET /v1/tasks [desktop]" && fake_has "GET /v1/meeting-relay [desktop]" \
    && pass "read from the service's tasks and follow-up items" || fail "no follow-up requests"
  # The rows, front-most first as the windows were when the call began.
  rows="$(grep -o 'Bring back: .*' <<< "$seen" | tr '\n' '|')"
  [ "$rows" = "Bring back: notes.txt|Bring back: Budget|Bring back: plan.md|" ] \
    && pass "the windows are listed in their order before the call ($rows)" || fail "the rows: $rows"
  for label in Notepad Firefox "Visual Studio Code"; do
    grep -qx "[a-z ]*: $label" <<< "$seen" && pass "one row is labelled $label" || fail "no row labelled $label"
  done
  # Fitted to its page by now: still at the corner, and the focus still the browser's.
  wait_until 50 eval 'at_corner && [ "$h" -gt 360 ]' && pass "fitted to its page it stays at the corner ($(geometry "$card"))" \
    || fail "the fitted card's place: $(geometry "$card")"
  [ "$(active)" = "$browser_w" ] && [ "$(active)" != "$card" ] && pass "and the browser still has the focus" \
    || fail "the active window became $(active)"
  [ "$(actives)" = "$((browser_w)) " ] && pass "the active window did not change while the card came" \
    || fail "the active window went: $(actives)"
  read -r left top width height <<< "$(client_area "$card")"
  card_drawn() { [ "$(colours "$left" "$top" "$width" "$height" | wc -l)" -gt 3 ]; }
  wait_for 10 card_drawn || fail "the card was not drawn"
  shot back-to-work
  # The windows stacked another way before the bring-back.
  xdotool windowactivate --sync "$code_w" 2>/dev/null
  xdotool windowactivate --sync "$browser_w" 2>/dev/null
  stacked() {  # the three work windows, front-most first, as the window manager stacks them
    local id
    for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g' | tr ' ' '\n' | tac); do
      case "$((id))" in
        "$notes_w") echo notes ;; "$browser_w") echo browser ;; "$code_w") echo code ;;
      esac
    done | tr '\n' ' '
  }
  [ "$(stacked)" != "notes browser code " ] || fail "the windows were already in the card's order"
  # One behind the first minimised: it comes back without taking the focus on its way.
  xdotool windowminimize --sync "$code_w" 2>/dev/null
  wait_until 30 eval '[ "$(active)" = "$browser_w" ]' || fail "the browser lost the focus to the minimising"
  : > "$home/active.log"
  click_on "Back to your work" "Bring all back" || fail "no Bring all back button on the card"
  wait_until 100 logged "resume: 3 of 3 windows brought back" && pass "Bring all back brings the three back" \
    || fail "the bring-back: $(grep 'resume' "$logfile" | tail -n 3)"
  wait_until 30 eval '[ "$(stacked)" = "notes browser code " ]' \
    && pass "they are stacked in the card's order ($(stacked))" || fail "the stack, front-most first: $(stacked)"
  wait_until 30 eval '[ "$(active)" = "$notes_w" ]' && pass "the first is activated" \
    || fail "the active window is $(active), not the first's ($notes_w)"
  sleep 0.5
  # The press gave the card the focus; then the first took it, and only it.
  [ "$(actives)" = "$((card)) $((notes_w)) " ] && pass "the focus went from the card to the first window alone" \
    || fail "the active window went: $(actives) (card $((card)), notes $((notes_w)), code $((code_w)))"
  wait_for 10 eval '[ "$(card_page | grep -c "Brought back: ")" = 3 ]' && pass "the card shows them brought back" \
    || fail "the card shows: $(card_page | tr '\n' '|')"
  shot back-to-work-brought
  # From the keyboard: a click on the card's head gives it the focus, and
  # Escape closes it.
  read -r left top width height <<< "$(client_area "$card")"
  xdotool mousemove $((left + 100)) $((top + 20)) click 1 2>/dev/null
  wait_until 30 eval '[ "$(active)" = "$card" ]' && pass "a click gives the card the focus" \
    || fail "the active window after the click is $(active), not the card's ($card)"
  xdotool key --clearmodifiers Escape 2>/dev/null
  wait_until 50 eval '[ -z "$(card_window)" ]' && pass "Escape closes the card" || fail "the card stayed after Escape"
  ;;
slides_on|slides_off)
  # A Zoom call recorded by itself, its meeting window in front showing three
  # slides in turn, each for 15 s, and lying under the floating bar's corner.
  # While the service switches slides on, it gets one automatic moment of each
  # slide, in order, and none while a slide stays (the bar's clock ticking over
  # it starts none); each moment's picture holds the slide's own pixels where
  # the bar stands. Switched off, none.
  call_settings 2 5
  started_and_signed_in slides-sign-in
  start_call zoom zoom --record fake_mic --window "Zoom Meeting" --slides || fail "no zoom stand-in"
  # The stand-in's one window (xdotool reads its legacy WM_NAME, not its title).
  zoom_window=""
  wait_until 100 eval 'zoom_window="$(xdotool search --pid "$zoom" 2>/dev/null | head -n 1)"; [ -n "$zoom_window" ]' \
    || fail "no Zoom Meeting window"
  # Its client area (900 x 600) reaches past the bar's place, 1200,720 64x64, into the right third of the slide.
  xdotool windowmove "$zoom_window" 370 165 2>/dev/null
  wait_until 50 eval '[ "$(client_area "$zoom_window" | cut -d" " -f1)" -ge 370 ]' || fail "the meeting window did not move"
  xdotool windowactivate --sync "$zoom_window" 2>/dev/null
  wait_until 150 eval '[ "$(starts)" -ge 1 ]' || fail "no POST /v1/live/start"
  wait_until 100 eval '[ "$(geometry "$(bar_window)")" = "1200,720 64x64 " ]' || fail "no floating bar at its corner"
  read -r zoom_left zoom_top zoom_width zoom_height <<< "$(client_area "$zoom_window")"
  [ "$zoom_width" = 900 ] && [ "$zoom_left" -le 1200 ] && [ "$((zoom_left + 900))" -ge 1264 ] \
    && [ "$((zoom_left + 600))" -le 1200 ] && [ "$zoom_top" -le 720 ] && [ "$((zoom_top + 600))" -ge 784 ] \
    && pass "the meeting window lies under the bar ($zoom_left,$zoom_top ${zoom_width}x$zoom_height)" \
    || fail "the meeting window is not under the bar: $zoom_left,$zoom_top ${zoom_width}x$zoom_height"
  # The moment's picture is the window's frame cut to the screen: it starts at the frame's corner.
  read -r ext_left _ ext_top _ <<< "$(xprop -id "$zoom_window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
  picture_left=$((zoom_left - ${ext_left:-0})) picture_top=$((zoom_top - ${ext_top:-0}))
  [ "$picture_left" -lt 0 ] && picture_left=0
  [ "$picture_top" -lt 0 ] && picture_top=0
  # The colours of moment <n>'s picture where the bar stands.
  under_bar() {
    pngtopnm "$home/moments/moment-$1.png" 2>/dev/null \
      | pamcut -left $((1200 - picture_left)) -top $((720 - picture_top)) -width 64 -height 64 2>/dev/null \
      | ppmhist -noheader 2>/dev/null | awk '{print $1, $2, $3}' | tr '\n' '|'
  }
  slide_moments() { grep -c '^moment /v1/meeting-sessions/session-1/screen-moments parts captured_at_ms,kind,file png ' "$home/fake.log"; }
  if [ "$scenario" = slides_on ]; then
    wait_until 100 logged "slides: watching the zoom window" && pass "the slides watcher watches the Zoom window" \
      || fail "no slides watcher: $(grep 'slides' "$logfile" | tail -n 3)"
  else
    wait_until 100 logged "slides: not watched in this meeting" && pass "switched off, the slides are not watched" \
      || fail "the switch: $(grep 'slides' "$logfile" | tail -n 3)"
  fi
  for k in 1 2 3; do
    shown_at=$SECONDS
    if [ "$k" -gt 1 ]; then printf n > "$home/calls/zoom/in"; fi
    xdotool windowactivate "$zoom_window" 2>/dev/null
    sleep 1
    shot "slide-$k"
    if [ "$scenario" = slides_on ]; then
      wait_for 14 eval '[ "$(slide_moments)" -ge "$k" ]' && pass "slide $k: an automatic moment after $((SECONDS - shown_at)) s" \
        || fail "slide $k: $(slide_moments) moments: $(grep 'slides' "$logfile" | tail -n 3)"
    fi
    if [ "$scenario" = slides_on ] && [ "$(slide_moments)" -ge "$k" ]; then
      # The slide's light page under the bar on the first two slides, its dark block on the third.
      want_under="240 240 232|"; [ "$k" = 3 ] && want_under="32 48 64|"
      [ "$(under_bar "$k")" = "$want_under" ] && pass "slide $k's picture holds the slide's own pixels where the bar stands" \
        || fail "slide $k's picture where the bar stands: $(under_bar "$k" | tr '|' '\n' | grep -c .) colours," \
                "$(under_bar "$k" | cut -d'|' -f1-4)… (the slide's: $want_under)"
    fi
    rest=$((15 - (SECONDS - shown_at)))
    [ "$rest" -gt 0 ] && sleep "$rest"
    want=$k; [ "$scenario" = slides_off ] && want=0
    [ "$(slide_moments)" = "$want" ] && pass "after slide $k: $want moments (the bar ticking over the slide started none)" \
      || fail "after slide $k: $(slide_moments) moments: $(grep '^moment ' "$home/fake.log")"
  done
  if [ "$scenario" = slides_on ]; then
    sizes="$(grep '^moment ' "$home/fake.log" | sed -n 's/.* png \([0-9]*x[0-9]*\) .*/\1/p' | sort -u)"
    [ "$(echo "$sizes" | wc -l)" = 1 ] && [ "${sizes%x*}" -ge 900 ] && [ "${sizes#*x}" -ge 600 ] \
      && pass "each moment is the meeting window ($sizes)" || fail "the moments' sizes: $sizes"
    grep -q '^moment .* mark - note -$' "$home/fake.log" && ! grep '^moment ' "$home/fake.log" | grep -qv ' mark - note -$' \
      && pass "automatic moments carry no note or mark" || fail "the moments: $(grep '^moment ' "$home/fake.log")"
  fi
  stop_call "$zoom"
  wait_until 150 fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' \
    && pass "the recording is saved once the call is over" || fail "no PATCH completed"
  wait_until 50 logged "slides: no longer watching" || [ "$scenario" = slides_off ] \
    || fail "the slides watcher did not end"
  ;;
auto_record_meet)
  # A browser holding the microphone is a Google Meet call only while one of
  # its windows names a meeting by its code: a chat window and the page of an
  # ended meeting start nothing, the meeting's own window starts a recording
  # of that meeting.
  call_settings 2 3
  started_and_signed_in meet-sign-in
  start_call browser chrome --record fake_mic || fail "no chrome stand-in"
  start_call chat slack --window "Slack | general | Acme" || fail "no chat window"
  start_call ended chrome --window "You left the meeting - Google Chrome" || fail "no ended meeting page"
  wait_until 100 logged 'a browser has the microphone and no window names a meeting, but "Any other call in a browser" is not ticked in the apps to watch, so it is not recorded' \
    && pass "the browser's use of the microphone is seen and not recorded" \
    || fail "no not-recorded line: $(grep -i 'microphone\|call' "$logfile" | tail -n 3)"
  sleep 5
  [ "$(starts)" = 0 ] && ! logged "call seen:" && pass "a chat window and an ended meeting start nothing" \
    || fail "something started: $(grep 'call seen' "$logfile")"
  start_call meet chrome --window "Meet - abc-defg-hij - Google Chrome" || fail "no meeting window"
  wait_until 100 logged "call seen: Google Meet (Google Meet in chrome)" && pass "the Meet call is seen" \
    || fail "the Meet call was not seen"
  wait_until 100 eval '[ "$(starts)" -ge 1 ]' || fail "no POST /v1/live/start"
  grep -q '^body POST /v1/live/start {"title":"Google Meet call","disclosed":true,"app":"meet","meet_code":"abc-defg-hij",.*"continues":null,"manual":false,' \
    "$home/fake.log" && pass "the start carries the meeting's code" || fail "the start body: $(grep '^body POST' "$home/fake.log")"
  wait_until 100 fake_has "ws /ws/session-1/audio-stream binary" && pass "audio frames reach the service" \
    || fail "no audio frames"
  wait_until 50 eval 'tray_says "Recording: Google Meet call"' || fail "the tray: $(tray_layout "$name")"
  shot meet-recording
  stop_call "$meet"
  stop_call "$browser"
  wait_until 150 fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' \
    && pass "the recording is saved once the meeting is over" || fail "no PATCH completed"
  ;;
auto_record_after_kill)
  # Killed outright during an automatic recording and started again within
  # the call, the program carries on in the same session: the start says
  # which session it continues, and no second notification says it records.
  call_settings 2 4
  started_and_signed_in kill-sign-in
  start_call zoom zoom --record fake_mic || fail "no zoom stand-in"
  wait_until 150 fake_has "ws /ws/session-1/audio-stream binary" || fail "the automatic recording did not start"
  wait_until 50 eval '[ "$(start_notifications)" = 1 ]' || fail "start notifications: $(start_notifications)"
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null
  grep -q '"session_id": *"session-1"' "$config/state.json" && pass "state.json keeps the running call after kill -9" \
    || fail "state.json after kill -9: $(cat "$config/state.json" 2>&1)"
  start_app --minimized
  wait_until 300 eval '[ "$(starts)" -ge 2 ]' || fail "no start after the restart"
  grep '^body POST /v1/live/start ' "$home/fake.log" | tail -n 1 | grep -qF '"app":"zoom","meet_code":null' \
    && grep '^body POST /v1/live/start ' "$home/fake.log" | tail -n 1 | grep -qF '"continues":"session-1","manual":false' \
    && pass "the restarted program's start continues session-1" \
    || fail "the start after the restart: $(grep '^body POST' "$home/fake.log" | tail -n 1)"
  call_starts="$(grep '^body POST /v1/live/start ' "$home/fake.log" | grep -o '"call_started_at":"[^"]*"' | sort -u)"
  [ "$(wc -l <<< "$call_starts")" = 1 ] && pass "the continued recording keeps the call's first start" \
    || fail "the call's starts: $call_starts"
  wait_until 100 logged "recording started: session session-1, status live, carrying on after a restart" \
    && pass "the recording carries on in the same session" || fail "no carrying-on line: $(grep 'recording started' "$logfile")"
  wait_until 100 eval '[ "$(grep -c "^ws /ws/session-1/audio-stream text auth" "$home/fake.log")" = 2 ]' \
    && pass "the audio stream of the same session opens again" || fail "the audio stream did not open again"
  sleep 1
  [ "$(start_notifications)" = 1 ] && pass "no second start notification" \
    || fail "$(start_notifications) start notifications"
  stop_call "$zoom"
  wait_until 200 fake_has 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' \
    && pass "the continued recording is saved once the call is over" || fail "no PATCH completed"
  [ "$(grep -c '^body PATCH ' "$home/fake.log")" = 1 ] && pass "the session is ended once" \
    || fail "ends: $(grep '^body PATCH' "$home/fake.log")"
  ;;
status_strip)
  # The fake portal never says whether it has a companion bar of its own, so
  # the status strip comes in under it 6 s after the page has loaded: a band of the strip's own
  # background (251 251 249) at the window's bottom, none before. The
  # Recorder panel's note was seen before, so Record in the strip records.
  printf '{"note_seen":true}' > "$config/state.json"
  start_app
  wait_until 200 has_visible_window || fail "no main window"
  wait_until 100 served_at_least /dashboard 1 || fail "no portal page"
  wait_until 30 logged "the loading screen comes down" || true
  strip_shows && fail "the strip showed before the portal had its 6 s to report a bar"
  wait_for 15 strip_shows && pass "the status strip comes in under the portal" \
    || fail "no status strip at the window's bottom ($(client_area "$(visible_window)")): $(strip_band | head -n 3 | tr '\n' ',')"
  shot status-strip
  # Signed in, Record is enabled. Pressed (the first button the keyboard
  # reaches in the strip), it records: the tray says so and the strip shows
  # its Stop button, filled in its own red (180 35 24; the Record button's dot
  # has a few pixels of it), none before.
  sign_in_on_the_portal strip-sign-in
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)"
  wait_until 100 eval '! tray_layout "$name" | grep -q "Not signed in"' || fail "the tray still says signed out"
  wait_until 100 served_at_least /dashboard 2 || true
  wait_for 15 strip_shows || fail "the strip did not come back after the sign-in"
  sleep 1
  strip_stop_shows && fail "a Stop button showed before Record was pressed"
  read -r left top width height <<< "$(client_area "$(visible_window)")"
  xdotool mousemove $((left + width / 2)) $((top + height - 20)) click 1 2>/dev/null
  sleep 0.5
  xdotool key --clearmodifiers Tab 2>/dev/null
  sleep 0.5
  xdotool key --clearmodifiers Return 2>/dev/null
  recording() { tray_layout "$name" | grep -q "Recording: "; }
  # A key that reached the page before it had the focus is lost: press once more.
  wait_for 5 recording || xdotool key --clearmodifiers Return 2>/dev/null
  wait_for 15 recording && pass "Record in the strip starts a recording" || fail "Record in the strip did not record"
  wait_for 10 strip_stop_shows && pass "the strip shows Stop while recording" || fail "no Stop button in the strip"
  sleep 0.5
  shot status-strip-record
  tray_click "$name" "Stop recording (Ctrl+Alt+Shift+R twice)" || fail "no Stop recording entry"
  wait_until 150 grep -qF 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' "$home/fake.log" \
    || fail "the recording was not saved"
  wait_for 10 eval '! strip_stop_shows' && pass "the Stop button goes with the recording" || fail "Stop stayed in the strip"
  shot status-strip-record
  ;;
live_transcript)
  # During a recording the service's transcript reaches the pages as the
  # accessibility tree shows them: the status strip with the phase, the
  # running timer and the last line said, the recorder panel with every line,
  # turn by turn. Stop in the strip then stops and saves the recording.
  started_and_signed_in live-sign-in
  tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry"
  wait_until 150 grep -qF "ws /ws/session-1/audio-stream text auth" "$home/fake.log" || fail "the recording did not start"
  wait_until 100 grep -q "^ws /ws/meeting/session-1 " "$home/fake.log" || fail "no live transcript socket"
  # The strip shows at the window's bottom, with its Stop button filled in its own red.
  wait_for 20 strip_stop_shows && pass "the strip shows in the main window" || fail "no strip with its Stop button"
  # The fake's live transcript gives Sam's line, then Alex's, once its socket is open.
  wait_for 30 strip_says "Every line arrives in order." && pass "the strip shows the last line said" \
    || { fail "the strip shows: $(strip | tr '\n' '|')"; /usr/bin/python3 "$probe" "$app_pid" tree > "$out/live-tree.txt" 2>&1; }
  seen="$(strip)"
  grep -qF "Alex:" <<< "$seen" && pass "with its speaker" || fail "no speaker in the strip: $(tr '\n' '|' <<< "$seen")"
  grep -qx '[a-z ]*: Recording' <<< "$seen" && pass "the strip shows the phase" \
    || fail "no Recording in the strip: $(tr '\n' '|' <<< "$seen")"
  timer_text() { strip | grep -o '^[a-z ]*: [0-9]*:[0-9][0-9]\(:[0-9][0-9]\)\?$' | head -n 1 | sed 's/^[a-z ]*: //'; }
  first="$(timer_text)"
  [ -n "$first" ] && pass "the strip shows the timer ($first)" || fail "no timer in the strip: $(tr '\n' '|' <<< "$seen")"
  wait_for 10 eval '[ -n "$(timer_text)" ] && [ "$(timer_text)" != "$first" ]' && pass "the timer runs" \
    || fail "the timer stayed at $first"
  shot live-strip
  # The recorder panel, opened from the tray, shows the lines turn by turn.
  tray_click "$name" "Recorder settings" || fail "no Recorder settings in the tray"
  wait_for 20 panel_says "Every line arrives in order." && pass "the panel's transcript shows the fake's lines" \
    || fail "the panel shows: $(panel | tr '\n' '|')"
  seen="$(panel)"
  holds_all "$seen" "Good morning, this is the stand-in transcript." "Sam" "Alex" && pass "both turns with their speakers" \
    || fail "the panel's transcript: $(tr '\n' '|' <<< "$seen")"
  sam_at="$(grep -nF "Good morning, this is the stand-in transcript." <<< "$seen" | head -n 1 | cut -d: -f1)"
  alex_at="$(grep -nF "Every line arrives in order." <<< "$seen" | head -n 1 | cut -d: -f1)"
  [ -n "$sam_at" ] && [ -n "$alex_at" ] && [ "$sam_at" -lt "$alex_at" ] && pass "in the order said" \
    || fail "the turns came in another order"
  shot live-panel
  # The portal's own page is not one of the recorder's: it may not read the
  # recorder's state or transcript.
  want='report portal-reads: get_state {"ok":false,"error":"Command get_state not allowed by ACL"} get_transcript {"ok":false,"error":"Command get_transcript not allowed by ACL"}'
  grep -qxF "$want" "$home/fake.log" && pass "the portal's page is refused the state and the transcript" \
    || fail "the portal's page read: $(grep '^report portal-reads' "$home/fake.log" | tail -n 1)"
  # Closed again, the strip is back at once (the portal says it has no bar of
  # its own when the program asks); its Stop stops and saves the recording.
  click_on "Tessaril recorder" Close || fail "no Close button in the panel"
  closed=$SECONDS
  wait_for 3 strip_stop_shows && pass "the strip is back with its Stop button as the panel closes" \
    || fail "the strip was not back with its Stop button within 3 s of the panel's closing ($((SECONDS - closed)) s)"
  sleep 0.5
  click_on "Tessaril recorder status" Stop || fail "no Stop button in the strip"
  wait_until 150 grep -qF 'body PATCH /v1/meeting-sessions/session-1 {"status":"completed"}' "$home/fake.log" \
    && pass "Stop in the strip stops and saves the recording" || fail "Stop in the strip did not stop it"
  wait_until 100 eval 'tray_layout "$name" | grep -q "Start recording"' || fail "the tray did not go back to Start recording"
  ;;
report_ready)
  # A recording by hand is saved; the fake then completes its meeting and
  # writes its report. The program finds it ready about 20 s later and says so
  # once, in a notification whose click brings the window back at the
  # report's page in the portal. After a restart, the same meeting ending
  # again is not told again.
  started_and_signed_in report-sign-in
  record_once() {  # <session id>
    tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry"
    wait_until 150 fake_has "ws /ws/$1/audio-stream text auth" || fail "the recording of $1 did not start"
    sleep 1
    tray_click "$name" "Stop recording (Ctrl+Alt+Shift+R twice)" || fail "no Stop recording entry"
    wait_until 150 fake_has "body PATCH /v1/meeting-sessions/$1 {\"status\":\"completed\"}" || fail "$1 was not saved"
  }
  record_once session-1
  stopped_at=$SECONDS
  # The window is put away, so the click has to bring it back.
  close_by_keys "$(visible_window)"
  wait_until 150 no_visible_window || fail "closing did not hide the window"
  sleep 0.5
  dunstctl close-all 2>/dev/null
  told() { grep -c 'string "Your meeting report is ready"' "$home/notify.log"; }
  wait_until 450 eval '[ "$(told)" -ge 1 ]' && pass "the report-ready notification reached the notification daemon" \
    || fail "no report-ready notification: $(grep -i report "$logfile" | tail -n 3)"
  took=$((SECONDS - stopped_at))
  [ "$took" -ge 18 ] && [ "$took" -le 30 ] && pass "about 20 s after the end ($took s)" || fail "told $took s after the end"
  grep -A1 'string "Your meeting report is ready"' "$home/notify.log" | grep -qF 'string "Click to open it in Tessaril."' \
    && pass "with its body" || fail "its body: $(grep -A1 'Your meeting report is ready' "$home/notify.log")"
  [ "$(dunstctl count displayed 2>/dev/null)" = 1 ] && pass "the daemon shows it" \
    || fail "the daemon shows $(dunstctl count displayed 2>/dev/null) notifications"
  sleep 0.5
  shot report-ready
  fake_has "GET /v1/meeting-sessions/session-1/summaries [desktop]" && pass "the program asked the service for the report" \
    || fail "no report check reached the fake"
  # The click, as the daemon hands it to the program.
  dunstctl action 0 2>/dev/null
  wait_until 150 fake_has "report post-meeting: $origin/post-meeting/session-1" \
    && pass "its click opens the portal at /post-meeting/session-1" \
    || fail "the click opened: $(grep '^GET /post-meeting\|^report post-meeting' "$home/fake.log")"
  wait_until 100 has_visible_window && pass "in the window, shown again" || fail "the window did not come back"
  wait_for 10 strip_shows
  shot report-opened
  dunstctl close-all 2>/dev/null
  # The daemon moves what it closed into its history in its own time.
  wait_until 50 eval "dunstctl history 2>/dev/null | grep -qF '\"Your meeting report is ready\"'" \
    && pass "the daemon's history holds it" || fail "not in the daemon's history"
  told_ids() {
    /usr/bin/python3 -c 'import json, sys; print(" ".join(json.load(open(sys.argv[1])).get("toasted_reports") or []))' \
      "$config/state.json" 2>/dev/null
  }
  [ "$(told_ids)" = session-1 ] && pass "state.json keeps the meeting as told" || fail "state.json: $(cat "$config/state.json")"

  # A restart, and the same meeting ends again: its report is ready again, and nothing is told.
  tray_click "$name" "Quit Tessaril" || fail "no Quit in the tray"
  wait_exit || fail "Quit did not end the program"
  start_app
  wait_until 200 has_visible_window || fail "no main window after the restart"
  tray_found() { name="$(tray_bus_name)"; }
  wait_until 100 tray_found || fail "no tray after the restart"
  wait_until 100 eval '! tray_layout "$name" | grep -q "Not signed in"' || fail "not signed in after the restart"
  /usr/bin/python3 -c 'import sys, urllib.request; urllib.request.urlopen(urllib.request.Request(sys.argv[1], b"", method="POST"))' \
    "$origin/fake/repeat-session" || fail "the fake did not take the repeat"
  record_once session-1
  ready_lines() { grep -c 'the report of session session-1 is ready$' "$logfile"; }
  wait_until 450 eval '[ "$(ready_lines)" -ge 2 ]' && pass "after the restart the report is found ready again" \
    || fail "the second watch did not find the report: $(grep -i report "$logfile" | tail -n 3)"
  sleep 2
  [ "$(told)" = 1 ] && pass "and nothing is told again" || fail "told $(told) times"
  [ "$(told_ids)" = session-1 ] || fail "state.json after the restart: $(cat "$config/state.json")"
  ;;
update_now)
  # Installed from a bundle of itself: the strip offers the website's new
  # version, the portal's Update now downloads it with its progress shown,
  # installs it and the program starts again as the new version.
  start_installed_for_update
  logged "updates come from $origin (TESSARIL_UPDATE_WEBSITE)" && pass "updates come from the fake website" \
    || fail "the website was not taken"
  logged "the updater is unavailable" && fail "the installed program has no updater: $(grep 'updater is unavailable' "$logfile")"
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)"
  # The first check, a minute after the start.
  wait_for 80 logged "Tessaril $new_version is available" && pass "the check found $new_version" \
    || fail "no offer of $new_version"
  wait_for 20 strip_says "A new version of Tessaril is available ($new_version)." \
    && pass "the strip offers $new_version" || fail "the strip shows: $(page_of 'Tessaril recorder status' | tr '\n' '|')"
  tray_says "Download Tessaril $new_version" && pass "so does the tray" || fail "the tray shows: $(tray_layout "$name")"
  wait_until 50 grep -qF "Tessaril $new_version is ready to download. Open Tessaril to update." "$home/notify.log" \
    && pass "and a notification" || fail "no notification of the new version"
  shot update-offer
  # The portal's Update now.
  xdotool windowactivate --sync "$(visible_window)" 2>/dev/null
  wait_until 50 click_on "Tessaril portal" "Update now" || fail "no Update now button on the portal page"
  wait_until 100 grep -q '^report update-now: {"ok":true,"value":"downloading"}$' "$home/fake.log" \
    && pass "Update now answers downloading" || fail "Update now answered: $(grep '^report update-now' "$home/fake.log")"
  # Update now opens the recorder panel, whose update box shows the progress.
  wait_for 20 panel_says "Downloading Tessaril $new_version: " && pass "the panel shows the download's progress" \
    || fail "no progress in the panel: $(page_of 'Tessaril recorder' | tr '\n' '|')"
  dunstctl close-all 2>/dev/null || true
  # The panel's first picture may come a moment after its text.
  read -r left top width height <<< "$(client_area "$(visible_window)")"
  panel_drawn() { [ "$(colours $((left + width - 300)) "$top" 300 "$height" | wc -l)" -gt 3 ]; }
  wait_for 10 panel_drawn || fail "the panel was not drawn"
  shot update-downloading
  echo "shown: $(page_of 'Tessaril recorder' | grep -F 'Downloading Tessaril' | head -n 1)"
  wait_for 60 logged "Tessaril $new_version downloaded and its signature checked" && pass "downloaded and checked" \
    || fail "the download did not finish: $(grep 'tessaril_desktop_lib::update' "$logfile" | tail -n 3)"
  # From the install to the confirmation, a launch every 50 ms, as a person
  # clicking the menu entry would, and one at the moment the old version ends.
  launches=() at_exec=""
  until logged "Tessaril $new_version has come up, so the update stays" || [ "${#launches[@]}" -ge 1200 ]; do
    [ -z "$at_exec" ] && logged "Tessaril ends to start the new version" && at_exec="${#launches[@]}"
    "$installed/current/bin/tessaril-desktop" > "$home/launch.${#launches[@]}.out" 2>&1 &
    launches+=($!) pids+=($!)
    sleep 0.05
  done
  [ -n "$at_exec" ] && pass "${#launches[@]} launches, launch $at_exec as the old version ended" \
    || fail "no launch as the old version ended"
  not_handed=""
  for k in "${!launches[@]}"; do
    wait_until 100 eval '! kill -0 "${launches[$k]}" 2>/dev/null' || { not_handed+=" $k (still runs)"; continue; }
    wait "${launches[$k]}" || not_handed+=" $k (exit $?: $(head -c 200 "$home/launch.$k.out"))"
  done
  [ -z "$not_handed" ] && pass "every launch was handed over" || fail "launches not handed over:$not_handed"
  wait_for 30 logged "installing Tessaril $new_version: the app closes and starts again with its window" \
    || fail "the install did not start"
  wait_for 30 logged "Tessaril $new_version starting" && pass "the program started again as $new_version" \
    || fail "no start of $new_version: $(tail -n 5 "$logfile")"
  logged "started by the update from $old_version; the window opens" && pass "it knows it was updated" \
    || fail "no update line at the new start"
  alive && pass "the same process runs the new version" || fail "the program is gone"
  wait_for 30 logged "Tessaril $new_version has come up, so the update stays" && [ ! -e "$installed/trial" ] \
    && pass "$new_version came up and said so" || fail "$new_version did not say it had come up: $(ls -A "$installed")"
  [ "$(readlink "$installed/current")" = "$new_version" ] && [ -x "$installed/$new_version/bin/tessaril-desktop" ] \
    && [ -d "$installed/$old_version" ] && pass "current names $new_version; $old_version stays beside it" \
    || fail "the install root holds: $(ls -l "$installed")"
  grep -q "^GET /download/linux/tessaril-desktop-$new_version-linux-.*\.tar\.gz \[desktop\]$" "$home/fake.log" \
    && grep -q "^GET /download/linux/tessaril-desktop-$new_version-linux-.*\.tar\.gz\.minisig \[desktop\]$" "$home/fake.log" \
    && pass "the bundle and its signature came from the website" || fail "no bundle requests"
  wait_until 200 has_visible_window || fail "no main window after the update"
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)" || fail "no tray after the update"
  wait_until 50 eval 'tray_layout "$name" | grep -q "Quit Tessaril"' || fail "the tray has no menu"
  tray_says "Tessaril $new_version" && fail "the tray still offers an update: $(tray_layout "$name")"
  tray_layout "$name" | grep -q "Download Tessaril" && fail "the tray still offers a download"
  wait_until 150 grep -qF "report dashboard: desktop_info {\"ok\":true,\"value\":{\"version\":\"$new_version\"" "$home/fake.log" \
    && pass "the portal is told $new_version" || fail "the portal was told: $(grep '^report dashboard' "$home/fake.log" | tail -n 1)"
  # The strip is back under the portal, with nothing to offer: this is the newest version.
  wait_for 20 strip_says "Sign in to Tessaril" && ! strip_says "A new version of Tessaril" \
    && pass "the strip offers no update any more" || fail "the strip shows: $(page_of 'Tessaril recorder status' | tr '\n' '|')"
  dunstctl close-all 2>/dev/null || true
  wait_for 10 strip_shows || fail "the strip was not drawn"
  shot update-restarted
  grep -q '"update_from": null' "$config/state.json" && pass "state.json no longer holds the update" \
    || fail "state.json: $(cat "$config/state.json")"
  [ "$(grep -c "Tessaril $old_version starting" "$logfile")" = 1 ] && [ "$(grep -c "Tessaril $new_version starting" "$logfile")" = 1 ] \
    && pass "no launch started an instance of its own" || fail "starts: $(grep -F ' starting' "$logfile" | tr '\n' '|')"
  programs="$(for p in /proc/[0-9]*; do readlink "$p/exe"; done 2>/dev/null | grep -F "$installed/" | sort | uniq -c)"
  [ "$(wc -l <<< "$programs")" = 1 ] && grep -qE "^ *1 $installed/$new_version/bin/tessaril-desktop\$" <<< "$programs" \
    && pass "one instance runs, from $new_version's folder" || fail "programs of the install root running: $programs"
  ;;
update_refused)
  # Installed from a bundle of itself; the website's new version cannot start
  # here. Its install is refused before the switch: the running version goes
  # on, says the update failed, and nothing of the new one is kept.
  start_installed_for_update
  press_update_now
  wait_for 30 logged "the new version could not start on this computer: " \
    && pass "the check start refused it: $(grep -o 'could not start on this computer: .*' "$logfile" | head -n 1)" \
    || fail "no refusal: $(grep 'tessaril_desktop_lib::update' "$logfile" | tail -n 3)"
  wait_for 20 panel_says "The update could not be installed: the new version could not start on this computer" \
    && pass "the panel says the update failed" || fail "the panel shows: $(page_of 'Tessaril recorder' | tr '\n' '|')"
  dunstctl close-all 2>/dev/null || true
  shot update-refused
  sleep 2
  alive && [ "$(grep -c "Tessaril $old_version starting" "$logfile")" = 1 ] && ! logged "Tessaril $new_version starting" \
    && pass "$old_version runs on" || fail "the program is gone or started again: $(tail -n 5 "$logfile")"
  only_old_version_left
  grep -q '"update_from": null' "$config/state.json" && pass "state.json holds no update" \
    || fail "state.json: $(cat "$config/state.json")"
  ;;
update_crash|update_late_crash)
  # Installed from a bundle of itself; the website's new version passes the
  # check start and then dies by a signal a second into its trial, before it
  # has come up, or (update_late_crash) starts, opens its window and falls
  # over 2 s later, before it stands. The trial's watcher puts the version that ran back: it runs
  # again (a process of its own), `current` names it, nothing of the new
  # version is kept, and it says the update failed.
  start_installed_for_update
  press_update_now
  wait_for 30 logged "installing Tessaril $new_version: the app closes and starts again with its window" \
    || fail "the install did not start"
  old_pid="$app_pid"
  wait_for 40 eval '[ "$(grep -c "Tessaril $old_version starting" "$logfile")" = 2 ]' \
    && pass "$old_version started again" || fail "no second start of $old_version: $(tail -n 5 "$logfile")"
  grep -qF "tessaril update watcher: Tessaril $new_version ended before it said it had come up" "$home/app.out" \
    && pass "the watcher saw $new_version end before it came up" || fail "the watcher said: $(grep 'update watcher' "$home/app.out")"
  logged "the update did not install: Tessaril $new_version did not start, so $old_version started again" \
    && pass "the log says the update failed" || fail "no failed update in the log"
  ! alive && pass "the new version's process is gone" || fail "$old_pid still runs"
  # The version that ran, found by its window on this display.
  tessaril_window_pid() {
    local w
    for w in $(shown_windows "" '^Tessaril$'); do xdotool getwindowpid "$w" 2>/dev/null; done | head -n 1
  }
  wait_until 200 eval '[ -n "$(tessaril_window_pid)" ]' || fail "no main window after going back"
  app_pid="$(tessaril_window_pid)"
  [ -n "$app_pid" ] && pids+=($app_pid)
  [ "$(readlink "/proc/$app_pid/exe")" = "$installed/$old_version/bin/tessaril-desktop" ] \
    && pass "the window is $old_version's" || fail "the window's program: $(readlink "/proc/$app_pid/exe")"
  only_old_version_left
  wait_for 30 strip_says "The update could not be installed: the new version did not start on this computer" \
    && pass "the strip says the update failed" || fail "the strip shows: $(page_of 'Tessaril recorder status' | tr '\n' '|')"
  strip_says "Open the download page" && pass "with the download page" || fail "the strip offers no download page"
  dunstctl close-all 2>/dev/null || true
  shot update-crashed
  wait_until 50 grep -q '"update_from": null' "$config/state.json" && pass "state.json holds no update" \
    || fail "state.json: $(cat "$config/state.json")"
  ;;
update_quit)
  # The good new version, quit from the tray 3 s into its trial, once its
  # window is drawn: the user's Quit is no failed start. It says it stands
  # and ends; the update stays and the version that ran does not come back.
  start_installed_for_update
  press_update_now
  wait_for 30 logged "installing Tessaril $new_version: the app closes and starts again with its window" \
    || fail "the install did not start"
  wait_for 40 logged "Tessaril $new_version starting" && pass "the program started again as $new_version" \
    || fail "no start of $new_version: $(tail -n 5 "$logfile")"
  sleep 3
  logged "Tessaril $new_version has come up" && fail "$new_version said it stands before its 10 s"
  quit_from_tray && pass "Quit chosen 3 s in" || fail "no tray to quit from"
  wait_exit && [ "$exit_code" = 0 ] && pass "$new_version ended as at any Quit" || fail "it ended with ${exit_code:-nothing}"
  logged "Tessaril $new_version has come up, so the update stays" && pass "it said it stands first" \
    || fail "it did not say so: $(grep 'tessaril_desktop_lib::update' "$logfile" | tail -n 3)"
  sleep 3
  [ "$(grep -c "Tessaril $old_version starting" "$logfile")" = 1 ] && ! grep -q 'update watcher' "$home/app.out" \
    && pass "$old_version did not come back" || fail "the watcher went back: $(grep 'update watcher' "$home/app.out")"
  [ "$(readlink "$installed/current")" = "$new_version" ] && [ -x "$installed/$new_version/bin/tessaril-desktop" ] \
    && [ ! -e "$installed/trial" ] && pass "current names $new_version and no trial is left" \
    || fail "the install root holds: $(ls -l "$installed")"
  grep -q '"update_from": null' "$config/state.json" && pass "state.json no longer holds the update" \
    || fail "state.json: $(cat "$config/state.json")"
  ;;
update_back_refused)
  # The computer went off during the trial of the website's new version, and
  # the version before it no longer starts (its program was broken since).
  # The new version's next start does not go back: it goes on, the trial's
  # record stays as it was, and a notice says so.
  mkdir -p "$installed/$new_version" && tar -xzf "$home/site/"tessaril-desktop-"$new_version"-linux-*.tar.gz -C "$installed/$new_version" \
    && printf '%s\n%s\n' "$old_version" "$new_version" > "$installed/trial" && ln -sfn "$new_version" "$installed/current" \
    && printf '#!/bin/sh\nexit 1\n' > "$installed/$old_version/bin/tessaril-desktop" || fail "the install root was not made"
  printf '{"app_origin":"%s","auto_update":false}' "$origin" > "$config/settings.json"
  printf '{"note_seen":true,"update_from":{"version":"%s","to":"%s","after_call":false}}' "$old_version" "$new_version" \
    > "$config/state.json"
  program="$installed/current/bin/tessaril-desktop"
  start_app
  wait_until 200 logged "Tessaril $new_version starting" && pass "$new_version starts" || fail "no start of $new_version"
  logged "Tessaril $new_version never said it had come up, and the version before it did not start: " \
    && pass "the log says why it goes on" || fail "no line on the way back: $(grep -F 'update' "$logfile" | tail -n 3)"
  wait_until 100 grep -qF "did not finish, and the version before it could not start again, so this version goes on." "$home/notify.log" \
    && pass "a notice says so" || fail "no notice of the way back"
  alive && [ "$(readlink "/proc/$app_pid/exe")" = "$installed/$new_version/bin/tessaril-desktop" ] \
    && pass "$new_version goes on" || fail "the program runs: $(readlink "/proc/$app_pid/exe")"
  [ "$(readlink "$installed/current")" = "$new_version" ] && [ "$(cat "$installed/trial")" = "$(printf '%s\n%s' "$old_version" "$new_version")" ] \
    && [ -d "$installed/$new_version" ] && pass "current, the new folder and the trial's record are as they were" \
    || fail "the install root holds: $(ls -l "$installed"; cat "$installed/trial")"
  ;;
slow_portal)
  # The portal holds its answer: the loading screen covers the window.
  start_app
  wait_until 200 logged "the window opens behind the loading screen" && pass "the window opens behind the loading screen" \
    || fail "no loading screen line"
  wait_until 200 grep -q '^GET /dashboard' "$home/fake.log" || fail "the portal's page was never asked for"
  wait_until 100 logged "the loading screen was first drawn" && pass "the loading screen was drawn" \
    || fail "the loading screen was never drawn"
  wait_until 100 has_visible_window || fail "no main window"
  sleep 1
  shot loading-screen
  # White, with the mark in its own green (74 194 11), over the whole window.
  read -r left top width height <<< "$(client_area "$(visible_window)")"
  seen="$(colours "$left" "$top" "$width" "$height")"
  [ "$(head -n 1 <<< "$seen")" = "255 255 255" ] && grep -qx '74 194 11' <<< "$seen" \
    && pass "the loading screen shows the mark on white" || fail "the window shows: $(head -n 3 <<< "$seen" | tr '\n' ',')"
  logged "the loading screen comes down after" && fail "the loading screen came down while the portal was held"
  ;;
offline_recovery)
  # The service is gone when the program starts: the offline page stands in
  # the portal's place; once the service is back the portal returns by itself.
  kill -USR1 "$fake_pid"
  wait_until 100 grep -q '^fake service stopped' "$home/fake.log" || fail "the fake did not stop"
  start_app
  wait_until 300 logged "the portal could not be reached (WebKit error 12), so the offline page is up" \
    && pass "the offline page is up" || fail "no offline page"
  wait_until 100 has_visible_window || fail "no main window"
  # Drawn once its "Try again" button shows in its own green (184 255 77).
  offline_drawn() {
    read -r left top width height <<< "$(client_area "$(visible_window)")"
    colours "$left" "$top" "$width" "$height" | grep -qx '184 255 77'
  }
  raised=$SECONDS
  wait_for 30 offline_drawn && pass "the offline page is drawn ($((SECONDS - raised)) s after it was raised)" \
    || fail "the offline page was never drawn"
  shot offline-page
  kill -USR2 "$fake_pid"
  wait_until 100 grep -q '^fake service listening again' "$home/fake.log" || fail "the fake did not come back"
  wait_until 400 logged "the portal answers, so the portal loads again" && pass "the probe found the portal" \
    || fail "the portal was not looked for"
  wait_until 200 logged "the portal loaded again, so the offline page is down" && pass "the portal came back by itself" \
    || fail "the offline page stayed up"
  wait_until 100 served_at_least /dashboard 1 || fail "the portal's page was not loaded"
  sleep 1.5
  shot offline-recovered
  ;;
*)
  echo "unknown scenario $scenario"; exit 2 ;;
esac

if alive; then
  quit_from_tray >/dev/null 2>&1 || true
  wait_exit >/dev/null 2>&1 || true
fi
# The fake answers every request of the program as the service would: none
# went without an answer, and the program read none as missing.
unanswered="$(grep '^unanswered .* \[desktop\]$' "$home/fake.log" | sort -u | tr '\n' '|')"
[ -z "$unanswered" ] || fail "the fake had no answer for the program's $unanswered"
grep -qF "Not Found" "$logfile" 2>/dev/null && fail "the program found something missing: $(grep -F "Not Found" "$logfile" | tr '\n' '|')"
if [ "$failures" -gt 0 ]; then
  echo "--- program output"; tail -n 40 "$home/app.out"
  echo "--- log"; tail -n 40 "$logfile" 2>/dev/null
  echo "--- the fake service"; tail -n 40 "$home/fake.log"
  exit 1
fi
echo "passed: $scenario"
