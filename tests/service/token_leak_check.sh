#!/usr/bin/env bash
# Runs the client tests with a recognisable token, writing their log to a
# folder of their own, then searches every file written and all output for it.
set -u
tests="$1"
token="$2"
dir="$(mktemp -d /tmp/tessaril-token-check.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
TESSARIL_TEST_LOG_DIR="$dir/logs" "$tests" \
  --gtest_filter='ApiSend*:Endpoints*:NetClient*:Logship*' >"$dir/output.txt" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  echo "the client tests failed:"; tail -50 "$dir/output.txt"; exit 1
fi
if [ ! -s "$dir/logs/tessaril.log" ]; then
  echo "the client tests wrote no log"; exit 1
fi
if grep -rlF -- "$token" "$dir"; then
  echo "the token was written where it must never be"; exit 1
fi
echo "the token appears in none of $(wc -l <"$dir/logs/tessaril.log") log lines nor in the output"
