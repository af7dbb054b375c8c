#!/usr/bin/env bash
# Inside the private session bus (see run.sh): the fake service, the keyring,
# a notification daemon, the program; a screenshot once the portal is loaded.
set -uo pipefail
mode="${1:-display}"; shift || true
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

log="$HOME/fake-service.log"
# The fake also stands in for the public website's speech models; the program
# is pointed at them (the built-in website is not reachable from here).
models_source="$HOME/models-source.json"
rm -f "$models_source"
build/tests/fake_service/tessaril-fake-service --models-source "$models_source" > "$log" 2>&1 & pids+=($!)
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
printf %s run-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
     string:org.freedesktop.Notifications 2>/dev/null | grep -q true; then
  dunst >/dev/null 2>&1 & pids+=($!)
fi

TESSARIL_MODELS_SOURCE="$models_source" build/tessaril-desktop "$@" & app=$!
pids+=($app)
echo "run: Tessaril Desktop started (pid $app); its log is in $XDG_DATA_HOME/com.tessaril.desktop/logs/tessaril.log"

# The portal has loaded once the fake service has served its start page and
# the loading screen has come down; the status strip comes in 6 s later.
shot="$HOME/screenshot.png"
app_log="$XDG_DATA_HOME/com.tessaril.desktop/logs/tessaril.log"
for _ in $(seq 300); do
  if grep -q '^GET /dashboard' "$log"; then
    for _ in $(seq 250); do
      grep -q 'the loading screen comes down' "$app_log" 2>/dev/null && break
      sleep 0.1
    done
    sleep 9
    if xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$shot" 2>/dev/null; then
      echo "run: the portal has loaded; screenshot saved to $shot"
    fi
    break
  fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done

if [ "$mode" = virtual ]; then
  echo "run: on a virtual display; press Ctrl+C to end"
fi
wait "$app"
status=$?
echo "run: Tessaril Desktop ended with code $status"
exit "$status"
