#!/usr/bin/env bash
# Vellumark started on a Wayland compositor without the layer shell and screen copy, in a
# session with no KWin or GNOME Shell on its bus: one line that names what is missing, and
# exit status 101.
#
#   missing-protocols.sh VELLUMARK BARE_COMPOSITOR
set -euo pipefail
vellumark=$1
bare=$2

workdir=$(mktemp -d /tmp/vm-missing.XXXXXX)
chmod 700 "$workdir"
bare_pid=
cleanup() {
  [ -z "$bare_pid" ] || { kill "$bare_pid" 2>/dev/null || true; wait "$bare_pid" 2>/dev/null || true; }
  rm -rf "$workdir"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$workdir HOME=$workdir XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY
mkfifo "$workdir/socket.fifo"
"$bare" >"$workdir/socket.fifo" &
bare_pid=$!
read -r -t 10 socket <"$workdir/socket.fifo" || { echo "the bare compositor made no socket" >&2; exit 1; }

set +e
WAYLAND_DISPLAY=$socket dbus-run-session -- "$vellumark" >"$workdir/out" 2>"$workdir/err"
status=$?
set -e
expected="error while building vellumark: this Wayland compositor offers no layer shell (zwlr_layer_shell_v1) and no screen copy (zwlr_screencopy_manager_v1), and the session no KWin screenshot or GNOME Shell screenshot portal; Vellumark on Wayland needs sway or another wlroots compositor, KDE Plasma or GNOME Shell"
actual=$(grep -v "^dbus-daemon\[" "$workdir/err" || true)
if [ "$status" -ne 101 ] || [ "$actual" != "$expected" ]; then
  echo "exit status $status (want 101); standard error:" >&2
  cat "$workdir/err" >&2
  exit 1
fi
echo "ok: $actual"
