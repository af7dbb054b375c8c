#!/usr/bin/env bash
# The scripts that build in build/ (the tests, the run, the benchmarks, the
# tools) configure it one way, through scripts/configure.sh: one that set its
# own flags would have the next of them rebuild everything.
#   one_configuration.sh <source folder>
set -uo pipefail
root="$1"
status=0
for f in "$root"/scripts/*.sh "$root"/tools/*.sh; do
  [ "$f" = "$root/scripts/configure.sh" ] && continue
  name="${f#"$root"/}"
  if grep -qE '^[^#]*\bcmake[[:space:]]+(-S|-B|-G|-D)' "$f"; then
    echo "$name configures with flags of its own: $(grep -nE '^[^#]*\bcmake[[:space:]]+(-S|-B|-G|-D)' "$f" | head -n 1)"
    status=1
  fi
  if grep -qE '^[^#]*\bninja[[:space:]]' "$f" && ! grep -qE '^[^#]*\bconfigure_build\b' "$f"; then
    echo "$name builds without configure_build"
    status=1
  fi
done
[ "$status" = 0 ] && echo "every script configures build/ through scripts/configure.sh"
exit "$status"
