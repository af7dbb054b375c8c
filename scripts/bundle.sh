#!/usr/bin/env bash
# Makes the update bundle of one program: a .tar.gz of its install folder
# (bin/tessaril-desktop, stripped, and the icon), named as the website serves
# it, and with a secret key its minisign signature beside it, whose trusted
# comment names the version.
#   bundle.sh <program> <version> <out folder> [<minisign secret key>]
# The manifest, {website}/desktop/latest.json, then names the bundle:
#   {"version":"<version>","url":"{website}/download",
#    "platforms":{"linux-x86_64":{"url":"{website}/download/linux/<bundle name>"}}}
set -euo pipefail
program="$1" version="$2" out="$3" key="${4:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="tessaril-desktop-$version-linux-$(uname -m).tar.gz"
stage="$(mktemp -d /tmp/tessaril-bundle.XXXXXX)"
trap 'rm -rf "$stage"' EXIT

mkdir -p "$stage/bin" "$stage/share/icons/hicolor/128x128/apps" "$out"
strip --strip-debug -o "$stage/bin/tessaril-desktop" "$program"
chmod 755 "$stage/bin/tessaril-desktop"
install -m 644 "$here/icons/128x128.png" "$stage/share/icons/hicolor/128x128/apps/com.tessaril.desktop.png"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$stage" -czf "$out/$name" .
if [ -n "$key" ]; then
  rm -f "$out/$name.minisig"
  minisign -S -s "$key" -m "$out/$name" -t "version:$version file:$name" < /dev/null > /dev/null
fi
echo "$out/$name"
