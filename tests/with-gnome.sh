#!/usr/bin/env bash
# Runs a command inside its own headless GNOME Shell 43 (Wayland only, virtual monitors),
# with a private runtime folder, home, D-Bus session and an empty private system bus (GNOME
# Shell stops at start without one), and PipeWire. Everything it starts is ended when the
# command ends.
#
#   with-gnome.sh [--monitor WxH]... -- COMMAND...
#
# Monitors lie side by side from the left, Meta-0 first; one of 1920x1080 unless given.
# The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR, HOME, XDG_CURRENT_DESKTOP=GNOME and
# GDK_BACKEND=wayland, and no DISPLAY.
set -euo pipefail

monitors=()
while [ $# -gt 0 ]; do
  case "$1" in
    --monitor) monitors+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-gnome.sh [--monitor WxH]... -- COMMAND..." >&2; exit 2; }
[ ${#monitors[@]} -gt 0 ] || monitors=(1920x1080)
virtual=()
for m in "${monitors[@]}"; do
  [[ "$m" =~ ^[0-9]+x[0-9]+$ ]] || { echo "with-gnome: --monitor wants WxH, not $m" >&2; exit 2; }
  virtual+=(--virtual-monitor "$m")
done

workdir=$(mktemp -d /tmp/vm-gnome.XXXXXX)
chmod 700 "$workdir"
mkdir -m 700 "$workdir/home"
cleanup() {
  rm -rf "$workdir" 2>/dev/null || { sleep 1; rm -rf "$workdir"; }
}
trap cleanup EXIT

export HOME=$workdir/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 GDK_BACKEND=wayland
unset DISPLAY WAYLAND_DISPLAY

cat >"$workdir/session.sh" <<'SESSION'
set -u
workdir=$1
run=$2
shift 2
. "$workdir/stop.sh"
dbus-daemon --session --nofork --address="unix:path=$run/system_bus" >/dev/null 2>&1 &
system_bus_pid=$!
shell_pid=
pipewire_pid=
trap '[ -z "$pipewire_pid" ] || stop "$pipewire_pid"; [ -z "$shell_pid" ] || stop "$shell_pid"; stop "$system_bus_pid"' EXIT
for _ in $(seq 1 100); do [ -S "$run/system_bus" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$run/system_bus
pipewire >"$run/pipewire.log" 2>&1 &
pipewire_pid=$!
read -r -a virtual <"$workdir/monitors"
# Waits are bounded by the clock, not by a count of tries: a shell that takes each call
# but answers none would otherwise hold every try for the call's whole time. A headless
# shell answers within a few seconds, on a loaded machine too; one that has not answered
# after 45 s never will: now and then GNOME Shell 43 locks itself at start (its only
# thread waits for ever on GLib's type lock, inside its JavaScript), and the whole session
# is started again, up to three times (exit status 75 asks for that).
gnome-shell --headless --wayland --no-x11 --wayland-display wayland-gnome "${virtual[@]}" \
  >"$run/shell.log" 2>&1 &
shell_pid=$!
ready=
deadline=$((SECONDS + 45))
while [ $SECONDS -lt $deadline ]; do
  kill -0 "$shell_pid" 2>/dev/null || break
  if timeout 10 gdbus call --session --timeout 5 -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Get \
       org.gnome.Shell ShellVersion >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "with-gnome: GNOME Shell did not answer within 45 s" >&2
  cat "$run/shell.log" >&2 || true
  exit 75
fi
# GNOME Shell opens its overview once it has started, as after a login; the desktop is left
# for the windows, as a user leaves it before anything else.
deadline=$((SECONDS + 10))
while [ $SECONDS -lt $deadline ]; do
  timeout 10 gdbus call --session --timeout 5 -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null | grep -q true && break
  sleep 0.1
done
timeout 10 gdbus call --session --timeout 5 -d org.gnome.Shell -o /org/gnome/Shell \
  -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive "<false>" >/dev/null ||
  echo "with-gnome: the overview could not be left" >&2
export WAYLAND_DISPLAY=wayland-gnome
timeout 20 dbus-update-activation-environment DBUS_SYSTEM_BUS_ADDRESS WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP \
  XDG_SESSION_TYPE NO_AT_BRIDGE HOME XDG_CONFIG_HOME XDG_DATA_HOME
"$@"
SESSION
cat >"$workdir/stop.sh" <<'STOP'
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
STOP
echo "${virtual[*]}" >"$workdir/monitors"

set +e
for attempt in 1 2 3; do
  # Each start has a session of its own: its own buses, runtime folder and logs.
  run=$workdir/run$attempt
  mkdir -m 700 "$run" "$run/runtime"
  export XDG_RUNTIME_DIR=$run/runtime
  dbus-run-session -- bash "$workdir/session.sh" "$workdir" "$run" "$@"
  status=$?
  [ $status -eq 75 ] || exit $status
  [ $attempt -eq 3 ] || echo "with-gnome: starting GNOME Shell again (start $((attempt + 1)) of 3)" >&2
done
exit 1
