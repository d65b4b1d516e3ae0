#!/usr/bin/env bash
# Runs a command inside its own virtual desktop: an Xvfb server on a free display
# number, the openbox window manager and a private D-Bus session. Everything it starts
# is ended when the command ends.
#
#   with-display.sh [--size WxH] [--xorg-config FILE] -- COMMAND...
#
# With --xorg-config the server is Xorg with that configuration (the dummy driver gives
# several monitors) instead of Xvfb.
set -euo pipefail

size=1920x1080
xorg_config=
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --xorg-config) xorg_config=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-display.sh [--size WxH] [--xorg-config FILE] -- COMMAND..." >&2; exit 2; }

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

openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
pids+=("$!")
# Wait until the window manager owns the screen's WM selection.
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

set +e
dbus-run-session -- "$@"
status=$?
exit $status
