#!/usr/bin/env bash
# The install step writes the desktop entry that makes the program the
# handler of tessaril: links, in a private home.
#   install_test.sh <build dir>
set -uo pipefail
build="$1"
home="$(mktemp -d /tmp/tessaril-install.XXXXXX)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
cmake --install "$build" --prefix "$home/prefix" > "$home/install.log" 2>&1 || { cat "$home/install.log"; exit 1; }
entry="$XDG_DATA_HOME/applications/com.tessaril.desktop.desktop"
fail=0
[ -x "$home/prefix/bin/tessaril-desktop" ] || { echo "FAIL: no program installed"; fail=1; }
grep -qx 'MimeType=x-scheme-handler/tessaril;' "$entry" || { echo "FAIL: the entry lacks the link scheme"; fail=1; }
grep -qx "Exec=\"$home/prefix/bin/tessaril-desktop\" %u" "$entry" || { echo "FAIL: the entry does not start the installed program"; cat "$entry"; fail=1; }
handler="$(xdg-mime query default x-scheme-handler/tessaril 2>/dev/null)"
[ "$handler" = com.tessaril.desktop.desktop ] || { echo "FAIL: tessaril: links go to '$handler'"; fail=1; }
[ "$fail" = 0 ] && echo "passed: install"
exit "$fail"
