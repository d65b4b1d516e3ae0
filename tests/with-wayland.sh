#!/usr/bin/env bash
# Runs a command inside its own headless Wayland desktop: sway (wlroots) with the
# headless backend and the pixman renderer, a private runtime folder and home, and a
# private D-Bus session. Everything it starts is ended when the command ends.
#
#   with-wayland.sh [--outputs 1|2] [--scale2] [--size WxH] [--background PROGRAM] -- COMMAND...
#
# HEADLESS-1 is WxH (1920x1080 unless --size) at 0,0. With --outputs 2, HEADLESS-2 is
# 1280x1024 to its right, at scale 2 with --scale2. --background starts PROGRAM once sway
# answers and waits until it prints "ready": the tests paint a known picture on every
# output's background layer with it.
#
# The command sees WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR, HOME and GDK_BACKEND=wayland,
# and no DISPLAY.
set -euo pipefail

outputs=1
scale2=1
size=1920x1080
background=
while [ $# -gt 0 ]; do
  case "$1" in
    --outputs) outputs=$2; shift 2 ;;
    --scale2) scale2=2; shift ;;
    --size) size=$2; shift 2 ;;
    --background) background=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
usage="usage: with-wayland.sh [--outputs 1|2] [--scale2] [--size WxH] [--background PROGRAM] -- COMMAND..."
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
case "$outputs" in 1 | 2) ;; *) echo "$usage" >&2; exit 2 ;; esac
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "with-wayland: --size wants WxH, not $size" >&2; exit 2; }

workdir=$(mktemp -d /tmp/vm-wayland.XXXXXX)
chmod 700 "$workdir"
mkdir -m 700 "$workdir/runtime" "$workdir/home"
sway_pid=
background_pid=

# Ends a process by its id: a polite signal first, then, after 5 s, one it cannot ignore.
# sway loses a SIGTERM that arrives after its sockets exist but before its event loop
# runs, and would then run for ever.
stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -z "$background_pid" ] || stop "$background_pid"
  [ -z "$sway_pid" ] || stop "$sway_pid"
  rm -rf "$workdir"
}
trap cleanup EXIT

width=${size%x*}
{
  echo "output HEADLESS-1 mode $size position 0 0 scale 1"
  echo "output HEADLESS-2 mode 1280x1024 position $width 0 scale $scale2"
  echo "seat seat0 fallback true"
} >"$workdir/sway.conf"

export XDG_RUNTIME_DIR=$workdir/runtime HOME=$workdir/home
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 GDK_BACKEND=wayland
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK

# sway 1.7 refuses to run as root; in a user namespace it runs as user 1000 in name only,
# and its files stay ours. That user stands for us, so that the programs its key bindings
# start can prove who they are to the D-Bus session outside (an unmapped user cannot).
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=$outputs \
  unshare --user --map-user=1000 --map-group=1000 sway -c "$workdir/sway.conf" >"$workdir/sway.log" 2>&1 &
sway_pid=$!

# Ready once its IPC answers: only then does its event loop run.
ready=
for _ in $(seq 1 200); do
  kill -0 "$sway_pid" 2>/dev/null || break
  socket=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -n 1 || true)
  if [ -n "$socket" ] && swaymsg -s "$socket" -t get_version >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "with-wayland: sway did not answer within 10 s" >&2
  cat "$workdir/sway.log" >&2 || true
  exit 1
fi
export SWAYSOCK=$socket
display=$(cd "$XDG_RUNTIME_DIR" && compgen -G "wayland-*" | grep -v '\.lock$' | head -n 1 || true)
[ -n "$display" ] || { echo "with-wayland: sway made no Wayland socket" >&2; exit 1; }
export WAYLAND_DISPLAY=$display

if [ -n "$background" ]; then
  mkfifo "$workdir/background.fifo"
  "$background" >"$workdir/background.fifo" 2>"$workdir/background.log" &
  background_pid=$!
  if ! timeout 10 grep -q -m 1 '^ready$' <"$workdir/background.fifo"; then
    echo "with-wayland: $background did not say ready within 10 s" >&2
    cat "$workdir/background.log" >&2 || true
    exit 1
  fi
fi

set +e
dbus-run-session -- "$@"
status=$?
exit $status
