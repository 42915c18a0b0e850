#!/usr/bin/env bash
# Installs exactly the Debian packages the build and the tests need; a no-op
# when they are all present.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config
  clang libclang-rt-14-dev          # libFuzzer targets
  googletest libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-liberation2                  # metric-compatible fonts for the desk's forms
  fonts-dejavu-core                  # the toolkit's sans serif: the simulator's window, the desk's menus and boxes
  xvfb xauth                         # an X server without a screen (xvfb-run needs xauth): widget tests, a till without a display
  libxcb1-dev                        # the till's start test looks at the X server's windows
  libcups2-dev                       # the desk's raw receipt jobs and its printer queues
  cups-daemon cups-client            # a private print scheduler and its tools for the desk's printing tests
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
