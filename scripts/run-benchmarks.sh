#!/usr/bin/env bash
# Inside the private session (see bench.sh): runs the named benchmarks, or all.
set -uo pipefail
shopt -s nullglob
status=0
if [ $# -gt 0 ]; then
  programs=(); for n in "$@"; do programs+=("build/bench/bench_$n"); done
else
  programs=(build/bench/bench_*)
  [ ${#programs[@]} -gt 0 ] || echo "bench: no benchmark is built"
fi
for p in "${programs[@]}"; do
  [ -x "$p" ] || { echo "bench: $p is not built"; status=1; continue; }
  echo "== $(basename "$p")"
  "$p" || { echo "bench: $(basename "$p") failed"; status=1; }
done
exit $status
