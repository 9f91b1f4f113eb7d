#!/bin/sh
# One X display and one Wine prefix for every window test under Wine: Wine's
# desktop process of a prefix stays bound to the display of the program that
# started it, so programs of one prefix on displays that come and go would
# fail to create their windows. "start" starts Xvfb (its display number in
# STATE/display), makes the prefix and keeps its server running; "stop" ends
# both. Everything started here has its standard streams away from the
# caller's, which would otherwise wait for them.
# Usage: display_fixture.sh start|stop STATE_DIR WINE_RUN PREFIX
set -u
action="$1"; state="$2"; wine_run="$3"; prefix="$4"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
case "$action" in
  start)
    rm -rf "$state"
    mkdir -p "$state"
    Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$state/display" </dev/null >/dev/null 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
    [ -s "$state/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    display=":$(head -1 "$state/display")"
    # The prefix is made (and its desktop started) on this display.
    DISPLAY="$display" WINEPREFIX="$prefix" "$wineserver" -p </dev/null >/dev/null 2>&1
    DISPLAY="$display" timeout 120 sh "$wine_run" "$prefix" wineboot </dev/null >"$state/wineboot.log" 2>&1
    # Wine plays Windows 7 unless told otherwise: the program runs as on
    # Windows 10, the oldest it supports (copies under other names play
    # older versions where a test asks).
    DISPLAY="$display" timeout 120 sh "$wine_run" "$prefix" reg add 'HKCU\Software\Wine\AppDefaults\qelvarn.exe' \
      /v Version /d win10 /f </dev/null >>"$state/wineboot.log" 2>&1
    echo "windows window tests: display $display, prefix $prefix"
    ;;
  stop)
    WINEPREFIX="$prefix" "$wineserver" -k </dev/null >/dev/null 2>&1
    [ -s "$state/xvfb.pid" ] && kill "$(cat "$state/xvfb.pid")" 2>/dev/null
    rm -rf "$state"
    ;;
esac
exit 0
