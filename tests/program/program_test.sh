#!/usr/bin/env bash
# Starts tessaril-desktop against the fake service in a home of its own and
# checks one scenario from the outside: X windows, the tray's D-Bus menu,
# notifications on the bus, the fake's requests, the log and the files.
#   program_test.sh <program> <fake service> <output folder> <scenario>
set -uo pipefail
program="$1" fake="$2" out="$3" scenario="$4"
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "SKIP: needs a display and a session bus (run through scripts/test.sh)"
  exit 77
fi
mkdir -p "$out"

home="$(mktemp -d /tmp/tessaril-program.XXXXXX)"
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

# The fake service, and the portal address as the one setting.
"$fake" --models-source "$home/models-source.json" > "$home/fake.log" 2>&1 & pids+=($!)
wait_until 100 grep -q '^fake service listening on ' "$home/fake.log" || { echo "the fake service did not start"; exit 1; }
origin="$(sed -n 's/^fake service listening on //p' "$home/fake.log" | head -n 1)"
mkdir -p "$config"
printf '{"app_origin":"%s"}' "$origin" > "$config/settings.json"

# Notifications as the notification server receives them.
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" > "$home/notify.log" 2>&1 &
pids+=($!)

app_pid=""
start_app() {
  "$program" "$@" > "$home/app.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
}
served() { grep -c "^GET $1\$" "$home/fake.log"; }
served_at_least() { [ "$(served "$1")" -ge "$2" ]; }
logged() { grep -qF -- "$1" "$logfile" 2>/dev/null; }
visible_window() { xdotool search --all --pid "$app_pid" --onlyvisible --name '^Tessaril$' 2>/dev/null | head -n 1; }
has_visible_window() { [ -n "$(visible_window)" ]; }
no_visible_window() { [ -z "$(visible_window)" ]; }
alive() { kill -0 "$app_pid" 2>/dev/null; }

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
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$out/$1.png" 2>/dev/null; }
geometry() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p;s/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p' | tr '\n' ' '; }

case "$scenario" in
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
  sleep 1.5
  shot first-start
  # Ended from outside, it quits as from the tray: code 0, the placement saved.
  kill -TERM "$app_pid"
  wait_exit || fail "SIGTERM did not end the program"
  [ "${exit_code:-}" = 0 ] && [ -f "$config/window.json" ] && pass "SIGTERM quits with code 0 and saves the placement" \
    || fail "SIGTERM ended with ${exit_code:-none}, window.json: $(ls "$config")"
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
  xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null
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
    xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null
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
  # Until the recorder panel is built, "Recorder settings" brings the portal up.
  xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null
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
  wait_until 200 has_visible_window || fail "no window at the next start"
  wait_until 100 eval '[ "$(geometry "$(visible_window)")" = "$placed" ]'
  again="$(geometry "$(visible_window)")"
  [ "$again" = "$placed" ] && pass "the next start restores the placement ($again)" \
    || fail "placement not restored: was $placed, now $again"
  ;;
sign_in)
  start_app
  wait_until 200 has_visible_window || fail "no main window"
  wait_until 100 served_at_least /dashboard 1 || fail "no portal page"
  name="$(wait_until 100 tray_bus_name >/dev/null; tray_bus_name)"
  wait_until 100 eval 'tray_layout "$name" | grep -q "Not signed in"' && pass "signed out at first" \
    || fail "the tray does not say signed out"
  # A click on the fake portal's "Sign in" link (the window fills the screen,
  # the page's layout is the fake's own).
  xdotool windowactivate --sync "$(visible_window)" 2>/dev/null
  sleep 1
  shot sign-in-before
  xdotool mousemove 70 263 click 1 2>/dev/null
  wait_until 150 served_at_least /login 1 || fail "the sign-in link was not followed"
  sleep 1
  shot sign-in-page
  xdotool mousemove 88 271 click 1 2>/dev/null   # its "Sign in" button
  wait_until 100 grep -q '^POST /fake/sign-in$' "$home/fake.log" && pass "the sign-in page handed a token over" \
    || fail "the sign-in page did not run"
  wait_until 100 eval 'sed -n "/^POST \/fake\/sign-in$/,\$p" "$home/fake.log" | grep -q "^GET /v1/users/me \[desktop\]$"' \
    && pass "the recorder checked the sign-in with the new token" || fail "no sign-in check by the program"
  wait_until 100 eval '! tray_layout "$name" | grep -q "Not signed in"' && pass "the tray no longer says signed out" \
    || fail "the tray still says signed out"
  # Recording by hand is not built: the press is refused, nothing records.
  capturing() { pactl list source-outputs 2>/dev/null | grep -q "application.process.id = \"$app_pid\""; }
  # The record shortcut is on in this session, so the entry names it.
  tray_click "$name" "Start recording (Ctrl+Alt+Shift+R)" || fail "no Start recording entry"
  sleep 1
  tray_layout "$name" | grep -q "'Start recording (Ctrl+Alt+Shift+R)'" && ! tray_layout "$name" | grep -q "Stop recording" \
    && pass "Start recording leaves the recorder idle" || fail "Start recording changed the tray: $(tray_layout "$name")"
  capturing && fail "the program opened a capture" || pass "no capture was opened"
  quit_from_tray || fail "no Quit entry in the tray"
  wait_exit || fail "Quit did not end the program"
  [ "${exit_code:-}" = 0 ] && pass "Quit through the recorder ends with code 0" || fail "Quit ended with ${exit_code:-none}"
  ;;
*)
  echo "unknown scenario $scenario"; exit 2 ;;
esac

if alive; then
  quit_from_tray >/dev/null 2>&1 || true
  wait_exit >/dev/null 2>&1 || true
fi
if [ "$failures" -gt 0 ]; then
  echo "--- program output"; tail -n 40 "$home/app.out"
  echo "--- log"; tail -n 40 "$logfile" 2>/dev/null
  echo "--- the fake service"; tail -n 40 "$home/fake.log"
  exit 1
fi
echo "passed: $scenario"
