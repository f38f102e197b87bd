#!/usr/bin/env bash
# Photographs the program under Xvfb: the main window with its status line, the tray's tip, the add dialog, the
# bridge dialog, the About window, the tray menu, the window and tip with two tunnels at once, and the sessions
# window, each cropped to its window, into docs/screenshots/, beside the tray's four state pictures.
# Usage: screenshots.sh [TREE]  (a win tree, build/win by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$root/build/${1:-win}
out=$root/docs/screenshots
[ -f "$tree/tests/blackbox/vornu_screenshot_poser.exe" ] || "$root/scripts/build.sh" win "${1:-win}"

work=$(mktemp -d /tmp/vornu-shots.XXXXXX)
# A prefix of its own: its wineserver serves this display only and is stopped at the end without harm to tests.
prefix=$tree/wineprefix-screenshots
. "$root/scripts/xvfb.sh"
start_xvfb
poser_pid=""
cleanup() {
    [ -n "$poser_pid" ] && kill "$poser_pid" 2>/dev/null || true
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    kill $xvfb_pid 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/wine-run.sh" "$prefix" "$tree/tests/blackbox/vornu_screenshot_poser.exe" \
    "Z:${work//\//\\}" >"$work/poser.log" 2>&1 </dev/null &
poser_pid=$!

mkdir -p "$out"
for pose in main tray-tip add-dialog bridge-dialog about tray-menu two-tunnels two-tunnels-tip sessions; do
    for _ in $(seq 300); do [ -f "$work/$pose.ready" ] && break; sleep 0.1; done
    if [ ! -f "$work/$pose.ready" ]; then
        echo "no $pose pose; poser log:" >&2; cat "$work/poser.log" >&2; exit 1
    fi
    read -r x y w h <"$work/$pose.ready"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$pose.png"
    touch "$work/$pose.done"
    echo "$out/$pose.png"
done
wait "$poser_pid" || { echo "poser failed; log:" >&2; cat "$work/poser.log" >&2; exit 1; }
poser_pid=""
# The tray's pictures of the tunnel's state (stopped, running, trouble, start failed) at 16 pixels, three times
# enlarged.
convert "$tree/res/TRAYSTOPPED.ico[2]" "$tree/res/TRAYRUNNING.ico[2]" "$tree/res/TRAYTROUBLE.ico[2]" \
    "$tree/res/TRAYFAILED.ico[2]" -scale 300% -bordercolor white -border 8 +append "$out/tray-states.png"
echo "$out/tray-states.png"
