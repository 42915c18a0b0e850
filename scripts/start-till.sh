#!/usr/bin/env bash
# Starts the till from a built tree: registers the library for the current
# user, prepares the run folder, starts the terminal simulator on 127.0.0.1
# and the cash desk against it, and stops the simulator when the desk
# closes. scripts/run.sh builds first and then runs this.
#
#   scripts/start-till.sh [BUILD_DIR]          (default: build/release)
#
# KAVELOPAY_RUN_DIR: the run folder (default BUILD_DIR/desk-run).
# KAVELOPAY_SIM_PORT: the simulator's port for a KaveloPAY.ini written here
# (default 9500); with one there already, the port its ComPort names on
# 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/display.sh"
say() { echo "KaveloPAY: $*" >&2; }
[ -d "${1:-$root/build/release}" ] || { say "no build in ${1:-build/release}; ./scripts/run.sh makes one"; exit 1; }
build=$(cd "${1:-$root/build/release}" && pwd)
run=${KAVELOPAY_RUN_DIR:-$build/desk-run}
port=${KAVELOPAY_SIM_PORT:-9500}
sim=$build/simulator/KaveloPAYsimulator
desk=$build/desk/KaveloPAYdesk
regsvr=$build/control/KaveloPAYregsvr
library=$build/control/libKaveloPAY.so
# How long the simulator may take to listen.
listen_tries=100    # of 0.1 s

need_display_variable
for f in "$sim" "$desk" "$regsvr" "$library"; do
  [ -e "$f" ] || { say "$f is missing; build first with ./scripts/run.sh"; exit 1; }
done
# Every start of the simulator opens the display before it reads its
# options, and --help ends it at once: a display that cannot be opened is
# told here in one line instead of by the toolkit.
# (The subshell waits for it, so that a crash of it is not reported here.)
if ! (ulimit -c 0; "$sim" --help; exit $?) >/dev/null 2>&1; then
  no_display "${DISPLAY:-$WAYLAND_DISPLAY} cannot be opened"
fi

# The control's settings: via ethernet to the simulator. A user's own
# files are never overwritten; the simulator listens where the file says.
mkdir -p "$run"
if [ ! -e "$run/KaveloPAY.ini" ]; then
  printf '[CONFIG]\r\nIpProt=1\r\nComPort=127.0.0.1:%s\r\nLoglevel=1\r\n' "$port" > "$run/KaveloPAY.ini"
else
  named=$(tr -d '\r' < "$run/KaveloPAY.ini" | sed -n 's/^ComPort=127\.0\.0\.1:\([0-9]\{1,5\}\) *$/\1/p' | tail -n 1)
  port=${named:-$port}
fi
# The desk's settings: receipts on the screen and in run/receipts.
if [ ! -e "$run/KaveloPAYdesk.ini" ]; then
  printf '[CONFIG]\r\ntoScreenPrint=true\r\ntoFilePrint=true\r\nfilePrintPath=receipts\r\n' > "$run/KaveloPAYdesk.ini"
fi

# Whether something listens on 127.0.0.1 (or every address) at $port.
listening() {
  local hex
  hex=$(printf '%04X' "$port")
  grep -qE "^ *[0-9]+: (0100007F|00000000):$hex 00000000:0000 0A " /proc/net/tcp ||
    grep -qE "^ *[0-9]+: 0{32}:$hex 0{32}:0000 0A " /proc/net/tcp6 2>/dev/null
}
if listening; then
  say "port $port on 127.0.0.1 is taken: is the till running already?"
  exit 1
fi

# Registered for this user (the registry's per-user overlay when not root);
# registering the same file again changes nothing.
"$regsvr" /s "$library"

"$sim" --address 127.0.0.1 --port "$port" --log-dir "$run" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
# The desk's start-up communication test finds the simulator listening.
for ((i = 0; i < listen_tries; i++)); do
  listening && break
  kill -0 "$sim_pid" 2>/dev/null || { say "the simulator ended at its start"; exit 1; }
  sleep 0.1
done
listening || { say "the simulator does not listen on port $port"; exit 1; }

cd "$run"
status=0
KaveloPayocx="$run" "$desk" || status=$?
exit "$status"
