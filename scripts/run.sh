#!/usr/bin/env bash
# The till on this machine: installs what is missing, builds, and starts the
# terminal simulator on 127.0.0.1:9500 and the cash desk against it
# (scripts/start-till.sh: registration for the current user, the run folder
# build/release/desk-run, the simulator stopped when the desk closes). A
# second run reuses what the first made.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a display nothing here could be shown: said before the build.
. scripts/display.sh
need_display_variable
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
exec ./scripts/start-till.sh build/release
