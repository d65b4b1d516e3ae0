#!/usr/bin/env bash
# Starts one of the desktops users run on the display, waits until it is in place, runs
# the command, and ends every part of the desktop it started. with-display.sh runs it
# inside the D-Bus session, which the panels and kwin need.
#
#   desktop-session.sh DESKTOP -- COMMAND...
#
# DESKTOP is one of
#   openbox        openbox alone
#   openbox-panel  openbox and xfce4-panel at the top
#   xfce           xfwm4 with its compositor and xfce4-panel at the top
#   i3             i3 and i3bar at the top
#   kde            kwin_x11 with focus-stealing prevention at High, and xfce4-panel at the top
#   mate           marco and mate-panel at the top and at the bottom
#   picom          openbox and the picom compositor with fading
#
# Every panel reads a configuration of its own from $XDG_CONFIG_HOME, which with-display.sh
# points into the display's temporary folder. The panels hold nothing that changes by
# itself (no clock, no tray), so that two pictures of the screen a moment apart agree; the
# command sees the desktop's name in VM_DESKTOP.
set -euo pipefail

desktop=$1
shift
[ "${1:-}" = -- ] && shift
logs=${VM_DISPLAY_DIR:?}

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Starts a part of the desktop in the background, its output in a log of its own.
start() {
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  pids+=("$!")
}

# Waits until `check` succeeds; a part that does not come up within `seconds` stops the
# run with its name and its log.
wait_for() {
  local what=$1 seconds=$2 log=$3
  shift 3
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if [ $SECONDS -ge $deadline ]; then
      echo "with-display: $desktop: $what did not come within $seconds s" >&2
      [ -f "$logs/$log.log" ] && tail -n 20 "$logs/$log.log" >&2
      exit 1
    fi
    sleep 0.1
  done
}

window_manager_runs() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
  [ -n "$check" ] && xprop -id "$check" _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1
}

# The top (and with `bottom`, the bottom) of the work area that the window manager keeps
# free of windows, as it announces it.
strut_in_place() {
  local area top height
  area=$(xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
  [ -n "$area" ] || return 1
  top=$(cut -d, -f2 <<<"$area")
  height=$(cut -d, -f4 <<<"$area")
  [ "$top" -gt 0 ] || return 1
  [ "${1:-}" != bottom ] || [ $((top + height)) -lt "$(screen_height)" ]
}

screen_height() {
  xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) pixels.*/\1/p'
}

# i3 announces no work area; its bar reserves the top with a strut of its own.
i3bar_in_place() {
  local bar
  for bar in $(xdotool search --onlyvisible --class '^i3bar$' 2>/dev/null); do
    xprop -id "$bar" _NET_WM_STRUT_PARTIAL 2>/dev/null | grep -Eq '= [0-9]+, [0-9]+, [1-9]' && return 0
  done
  return 1
}

compositor_runs() {
  /usr/bin/python3 - <<'EOF'
import ctypes, ctypes.util, sys
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x.XOpenDisplay(None)
sys.exit(0 if x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_WM_CM_S0", 0)) else 1)
EOF
}

xfce_panel() {
  local channels=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
  mkdir -p "$channels"
  cat >"$channels/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator"/>
  </property>
</channel>
EOF
  start xfce4-panel xfce4-panel
  wait_for "xfce4-panel's strut" 30 xfce4-panel strut_in_place
}

case "$desktop" in
  openbox | openbox-panel | picom)
    start openbox openbox --sm-disable
    wait_for "openbox" 20 openbox window_manager_runs
    if [ "$desktop" = openbox-panel ]; then
      xfce_panel
    elif [ "$desktop" = picom ]; then
      # Only the command line's settings: fading on map and unmap, at picom's own steps.
      start picom picom --backend xrender --fading --config /dev/null
      wait_for "picom" 20 picom compositor_runs
    fi
    ;;
  xfce)
    export XDG_CURRENT_DESKTOP=XFCE
    start xfwm4 xfwm4 --compositor=on
    wait_for "xfwm4" 30 xfwm4 window_manager_runs
    wait_for "xfwm4's compositor" 30 xfwm4 compositor_runs
    xfce_panel
    ;;
  i3)
    export XDG_CURRENT_DESKTOP=i3
    mkdir -p "$XDG_CONFIG_HOME/i3"
    # i3 rewrites a configuration that does not begin with this line.
    cat >"$XDG_CONFIG_HOME/i3/config" <<'EOF'
# i3 config file (v4)
font pango:monospace 10
bar {
    position top
    tray_output none
}
EOF
    start i3 i3 -c "$XDG_CONFIG_HOME/i3/config"
    wait_for "i3" 20 i3 window_manager_runs
    wait_for "i3bar's strut" 20 i3 i3bar_in_place
    ;;
  kde)
    export XDG_CURRENT_DESKTOP=KDE
    # Focus stealing prevention at High: a new window gets the focus only when it comes
    # from the user's latest input.
    cat >"$XDG_CONFIG_HOME/kwinrc" <<'EOF'
[Windows]
FocusStealingPreventionLevel=3
EOF
    start kwin kwin_x11 --replace
    wait_for "kwin_x11" 60 kwin window_manager_runs
    wait_for "kwin_x11's compositor" 60 kwin compositor_runs
    xfce_panel
    ;;
  mate)
    export XDG_CURRENT_DESKTOP=MATE
    # Two empty panels, as MATE's own layout has them, without the applets (a clock
    # would change the screen between two pictures of it).
    for edge in top bottom; do
      gsettings set "org.mate.panel.toplevel:/org/mate/panel/toplevels/$edge/" orientation "$edge"
      gsettings set "org.mate.panel.toplevel:/org/mate/panel/toplevels/$edge/" size 24
      gsettings set "org.mate.panel.toplevel:/org/mate/panel/toplevels/$edge/" expand true
    done
    gsettings set org.mate.panel toplevel-id-list "['top', 'bottom']"
    gsettings set org.mate.panel object-id-list "[]"
    start marco marco --replace
    wait_for "marco" 30 marco window_manager_runs
    start mate-panel mate-panel
    wait_for "mate-panel's struts" 30 mate-panel strut_in_place bottom
    ;;
  *)
    echo "with-display: unknown desktop $desktop" >&2
    exit 2
    ;;
esac

export VM_DESKTOP=$desktop
set +e
"$@"
status=$?
exit $status
