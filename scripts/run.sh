#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the terminal
# simulator on 127.0.0.1:9500 and the cash-desk program against it. The
# library is registered for the current user; the desk runs in a folder of
# the build tree whose INI files are written only when they are absent.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

build=$(pwd)/build/release
sim=$build/simulator/KaveloPAYsimulator
desk=$build/desk/KaveloPAYdesk
"$build/control/KaveloPAYregsvr" /s "$build/control/libKaveloPAY.so"

run=$build/desk-run
mkdir -p "$run"
# The control's settings: via ethernet to the simulator.
if [ ! -e "$run/KaveloPAY.ini" ]; then
  printf '[CONFIG]\r\nIpProt=1\r\nComPort=127.0.0.1:9500\r\nLoglevel=1\r\n' > "$run/KaveloPAY.ini"
fi
# The desk's settings: receipts on the screen and in run/receipts.
if [ ! -e "$run/KaveloPAYdesk.ini" ]; then
  printf '[CONFIG]\r\ntoScreenPrint=true\r\ntoFilePrint=true\r\nfilePrintPath=receipts\r\n' > "$run/KaveloPAYdesk.ini"
fi

"$sim" --address 127.0.0.1 --port 9500 --log-dir "$run" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true' EXIT
cd "$run"
KaveloPayocx="$run" "$desk"
