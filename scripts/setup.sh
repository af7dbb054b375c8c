#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates ccache lld
  # GCC's libbacktrace, under the thread check's backtraces
  libgcc-12-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libsecret-1-dev libx11-dev libpulse-dev libboost1.81-dev libcurl4-openssl-dev
  libssl-dev nlohmann-json3-dev libspdlog-dev libexpected-dev libsodium-dev
  libpng-dev libbrotli-dev libicu-dev libxres-dev libarchive-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev
  # the random-weight speech models the tests and benchmarks write, and the
  # conversion of the carried voice-activity model (Debian's python3)
  python3 python3-numpy python3-onnx
  # tools the build and tests call
  brotli xdg-utils
  # the test signatures of update bundles
  minisign
  # test and run-time services
  xvfb xauth dbus dbus-x11 pulseaudio pulseaudio-utils gnome-keyring libsecret-tools
  at-spi2-core dunst libnotify-bin xdotool x11-apps x11-utils netpbm espeak-ng sox
  # what the program tests read of the pages: the accessibility tree, from Python
  python3-gi gir1.2-atspi-2.0
  openbox trayer libglib2.0-bin dbus-bin
  # the compositor the floating bar's transparency check runs under
  xcompmgr
  # page tests
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
# Node.js may come from a vendor repository with its own npm; Debian's npm
# conflicts with it, so only install Debian's nodejs (with npm) when node is absent.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# playwright-core drives Debian's chromium in the page tests.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$here/tests/pages/package.json" ] && [ ! -d "$here/tests/pages/node_modules/playwright-core" ]; then
  (cd "$here/tests/pages" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
fi
