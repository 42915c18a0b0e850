# Sourced by run.sh and start-till.sh: the one line a machine without a
# display gets instead of a toolkit error, and a non-zero exit.

no_display() { # why
  local how="xvfb-run -a ./scripts/run.sh"
  command -v xvfb-run >/dev/null || how="./scripts/install-deps.sh && $how"
  echo "KaveloPAY: the simulator's and the desk's windows need a display ($1); to run them on a virtual one: $how" >&2
  exit 1
}

need_display_variable() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    no_display "DISPLAY and WAYLAND_DISPLAY are empty"
  fi
}
