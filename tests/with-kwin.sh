#!/usr/bin/env bash
# Runs a command inside its own headless KDE Plasma compositor: KWin 5.27 on its virtual
# backend (llvmpipe), with a private runtime folder, home and D-Bus session, and PipeWire.
# Everything it starts is ended when the command ends.
#
#   with-kwin.sh [--outputs 1|2] [--scale2] [--size WxH] [--background PROGRAM]
#                [--install ENTRY PROGRAM]... [--allow PROGRAM]... -- COMMAND...
#
# Virtual-0 is WxH (1920x1080 unless --size) at 0,0; --outputs 2 adds Virtual-1, as large,
# to its right. --scale2 puts every output at scale 2 (KWin's virtual backend has one scale
# for all), so that each is WxH logical pixels and twice that in device pixels.
# --background starts PROGRAM once KWin answers and waits until it prints "ready".
#
# KWin runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1, which opens its fake-input protocol
# to the tests' input tool (kwin_input); its screenshot interface stays closed to programs
# without a desktop entry that allows it, as in a user's session. --install puts the
# desktop entry ENTRY where KWin looks for it (in $XDG_DATA_HOME/applications) with
# PROGRAM's full path in its Exec line, as an installation does; --allow writes an entry of
# its own that allows PROGRAM the screenshot interface (the tests' screen reader). Both are
# written before KWin starts.
#
# The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR, HOME, XDG_DATA_HOME,
# XDG_CURRENT_DESKTOP=KDE and GDK_BACKEND=wayland, and no DISPLAY.
set -euo pipefail

outputs=1
scale=1
size=1920x1080
background=
installs=()
allows=()
while [ $# -gt 0 ]; do
  case "$1" in
    --install) installs+=("$2" "$3"); shift 3 ;;
    --allow) allows+=("$2"); shift 2 ;;
    --outputs) outputs=$2; shift 2 ;;
    --scale2) scale=2; shift ;;
    --size) size=$2; shift 2 ;;
    --background) background=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
usage="usage: with-kwin.sh [--outputs 1|2] [--scale2] [--size WxH] [--background PROGRAM] -- COMMAND..."
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
case "$outputs" in 1 | 2) ;; *) echo "$usage" >&2; exit 2 ;; esac
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "with-kwin: --size wants WxH, not $size" >&2; exit 2; }

workdir=$(mktemp -d /tmp/vm-kwin.XXXXXX)
chmod 700 "$workdir"
mkdir -m 700 "$workdir/runtime" "$workdir/home" "$workdir/bin"

# Ends a process by its id: a polite signal first, then, after 5 s, one it cannot ignore.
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
  rm -rf "$workdir" 2>/dev/null || { sleep 1; rm -rf "$workdir"; }
}
trap cleanup EXIT

# /usr/bin/kwin_wayland carries a file capability (cap_sys_resource) that a container's
# bounding set may lack, and exec then fails; a plain copy runs. Its name must stay
# kwin_wayland: KWin's own Qt platform plugin checks it.
cp /usr/bin/kwin_wayland "$workdir/bin/kwin_wayland"

export XDG_RUNTIME_DIR=$workdir/runtime HOME=$workdir/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
export NO_AT_BRIDGE=1 GDK_BACKEND=wayland QT_QPA_PLATFORM=wayland
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_DATA_HOME/applications"
for ((i = 0; i < ${#installs[@]}; i += 2)); do
  program=$(readlink -f "${installs[i + 1]}")
  sed "s|^Exec=[^ ]*|Exec=$program|" "${installs[i]}" >"$XDG_DATA_HOME/applications/$(basename "${installs[i]}")"
done
for ((i = 0; i < ${#allows[@]}; i++)); do
  printf '[Desktop Entry]\nType=Application\nName=Allowed %s\nExec=%s\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n' \
    "$i" "$(readlink -f "${allows[i]}")" >"$XDG_DATA_HOME/applications/allowed-$i.desktop"
done

# KWin, PipeWire and the command share one D-Bus session, as in a Plasma session: KWin
# serves its screenshot and active output there.
cat >"$workdir/session.sh" <<'SESSION'
set -u
workdir=$1 outputs=$2 scale=$3 size=$4 background=$5
shift 5
. "$workdir/stop.sh"
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$workdir/bin/kwin_wayland" --virtual --width "${size%x*}" \
  --height "${size#*x}" --output-count "$outputs" --scale "$scale" --socket wayland-kwin \
  --no-lockscreen --no-kactivities >"$workdir/kwin.log" 2>&1 &
kwin_pid=$!
pipewire_pid=
background_pid=
trap '[ -z "$background_pid" ] || stop "$background_pid"; [ -z "$pipewire_pid" ] || stop "$pipewire_pid"; stop "$kwin_pid"' EXIT
ready=
for _ in $(seq 1 200); do
  kill -0 "$kwin_pid" 2>/dev/null || break
  if gdbus call --session -d org.kde.KWin -o /KWin -m org.kde.KWin.activeOutputName >/dev/null 2>&1 &&
     [ -S "$XDG_RUNTIME_DIR/wayland-kwin" ]; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "with-kwin: KWin did not answer within 10 s" >&2
  cat "$workdir/kwin.log" >&2 || true
  exit 1
fi
export WAYLAND_DISPLAY=wayland-kwin
pipewire >"$workdir/pipewire.log" 2>&1 &
pipewire_pid=$!
dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  QT_QPA_PLATFORM KDE_FULL_SESSION KDE_SESSION_VERSION NO_AT_BRIDGE HOME XDG_DATA_HOME XDG_CONFIG_HOME
if [ -n "$background" ]; then
  mkfifo "$workdir/background.fifo"
  "$background" >"$workdir/background.fifo" 2>"$workdir/background.log" &
  background_pid=$!
  if ! timeout 10 grep -q -m 1 '^ready$' <"$workdir/background.fifo"; then
    echo "with-kwin: $background did not say ready within 10 s" >&2
    cat "$workdir/background.log" >&2 || true
    exit 1
  fi
fi
"$@"
SESSION
declare -f stop >"$workdir/stop.sh"

set +e
dbus-run-session -- bash "$workdir/session.sh" "$workdir" "$outputs" "$scale" "$size" "$background" "$@"
status=$?
exit $status
