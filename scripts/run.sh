#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the terminal
# simulator on loopback, with the cash-desk program against it once it exists.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

sim=build/release/simulator/KaveloPAYsimulator
desk=build/release/desk/KaveloPAYdesk
"$sim" --address 127.0.0.1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true' EXIT
if [ -x "$desk" ]; then
  "$desk"
else
  wait $sim_pid
fi
