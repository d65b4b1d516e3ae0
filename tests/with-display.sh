#!/usr/bin/env bash
# Runs a command inside its own virtual desktop: an Xvfb server on a free display
# number, a private D-Bus session and the openbox window manager. Everything it starts
# is ended when the command ends.
#
#   with-display.sh [--size WxH] [--xorg-config FILE] [--desktop NAME] -- COMMAND...
#
# With --xorg-config the server is Xorg with that configuration (the dummy driver gives
# several monitors) instead of Xvfb. With --desktop the window manager and panels of
# another desktop run instead of openbox alone (desktop-session.sh lists them), with a
# home folder of their own in the display's temporary folder, so that no configuration of
# the machine's user reaches them.
set -euo pipefail

size=1920x1080
xorg_config=
desktop=openbox
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --xorg-config) xorg_config=$2; shift 2 ;;
    --desktop) desktop=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-display.sh [--size WxH] [--xorg-config FILE] [--desktop NAME] -- COMMAND..." >&2; exit 2; }

workdir=$(mktemp -d /tmp/vm-display.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$workdir"
}
trap cleanup EXIT

# A free display number: no socket and no lock file, taken atomically by the server's
# own lock; retry on a clash with a parallel test.
start_server() {
  local n
  for n in $(seq $((100 + RANDOM % 400)) 600) $(seq 100 600); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    if [ -n "$xorg_config" ]; then
      Xorg ":$n" -config "$xorg_config" -noreset -nolisten tcp -logfile "$workdir/xorg.log" \
        >"$workdir/server.log" 2>&1 &
    else
      Xvfb ":$n" -screen 0 "${size}x24" -noreset -nolisten tcp >"$workdir/server.log" 2>&1 &
    fi
    local pid=$!
    for _ in $(seq 1 200); do
      if [ -e "/tmp/.X11-unix/X$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        pids+=("$pid"); display=":$n"; return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  done
  echo "with-display: no X server could be started" >&2
  cat "$workdir/server.log" >&2 || true
  return 1
}
start_server
export DISPLAY=$display
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
export XDG_RUNTIME_DIR=$workdir/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

if [ "$desktop" != openbox ]; then
  export HOME=$workdir/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
fi
export VM_DISPLAY_DIR=$workdir

set +e
dbus-run-session -- "$(dirname "$0")/desktop-session.sh" "$desktop" -- "$@"
status=$?
exit $status
