#!/usr/bin/env bash
# Vellumark started in a GNOME Shell session (inside tests/with-gnome.sh): the session's
# offers lead to GNOME's road (the screenshot portal, no layer shell), which is not served
# yet; one line says so and the exit status is 101.
#
#   gnome-not-yet.sh VELLUMARK
set -euo pipefail
set +e
"$1" >/dev/null 2>"$XDG_RUNTIME_DIR/err"
status=$?
set -e
expected="error while building vellumark: GNOME Shell is not supported yet: it offers Vellumark no frozen screen, no overlay and no clipboard without a focused window; on Wayland, Vellumark runs on sway and other wlroots compositors and on KDE Plasma"
actual=$(grep -v "^dbus-daemon\[" "$XDG_RUNTIME_DIR/err" || true)
if [ "$status" -ne 101 ] || [ "$actual" != "$expected" ]; then
  echo "exit status $status (want 101); standard error:" >&2
  cat "$XDG_RUNTIME_DIR/err" >&2
  exit 1
fi
echo "ok: $actual"
