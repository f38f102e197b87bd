#!/usr/bin/env bash
# Builds the Windows program and starts it: on Linux under Wine, in build/run with an ini file of its own.
#   run.sh [--show]    --show: once the program is up, a click at its tray icon shows the window
# It also starts the project's test bridge on 127.0.0.1:7500 (the program's default) in front of a demo target
# (an echo server on 127.0.0.1:3050). The bridge joins only the demo computer kassa_shop_1 with the password
# vornu-demo, which the ini made here holds, so the tunnel that starts at once works end to end
# (`socat - TCP:127.0.0.1:3535` echoes every line typed) and a wrong password set in "Міст..." is refused.
# Stops with an error when the bridge or the target cannot start. Everything it started ends with the program
# (tray menu "Вихід") or with Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
show=0
case "${1:-}" in
    --show) show=1 ;;
    "") ;;
    *) echo "usage: run.sh [--show]" >&2; exit 2 ;;
esac
demo_id=kassa_shop_1
demo_password=vornu-demo
"$root/scripts/install-deps.sh"
run=$root/build/run
mkdir -p "$run"

pids=()
cleanup() {
    WINEPREFIX="$run/wineprefix" wineserver -k 2>/dev/null || true # before Xvfb, whose end Wine would report
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
    echo "run.sh: $1" >&2
    [ -n "${2:-}" ] && [ -f "$2" ] && { echo "--- last lines of $2:" >&2; tail -n 20 "$2" >&2; }
    exit 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# NAME PORT LOG COMMAND...: starts a demo server on a free port and waits until it accepts connections.
start_demo() {
    local name=$1 port=$2 log=$3
    shift 3
    listening "$port" && fail "the $name cannot start: port $port on 127.0.0.1 is already in use (ss -ltnp 'sport = :$port' shows by what)"
    "$@" >"$log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do
        listening "$port" && return 0
        kill -0 "$pid" 2>/dev/null || fail "the $name ended at once instead of listening on 127.0.0.1:$port" "$log"
        sleep 0.1
    done
    fail "the $name does not listen on 127.0.0.1:$port after 10 s" "$log"
}

# Where no desktop tray runs (Xvfb), Wine shows the program's icon in a small box of its own, "Wine System Tray",
# at the top left, the icon at its left end. BUTTON 1 (left) shows the window, 3 (right) opens the tray menu.
tray_click_command() {
    echo "DISPLAY=$DISPLAY sh -c 'eval \"\$(xdotool getwindowgeometry --shell \"\$(xdotool search --name \"Wine System Tray\" | head -n 1)\")\"; xdotool mousemove \$((X + 12)) \$((Y + HEIGHT - 12)) click $1'"
}
# Clicks the icon until the main window shows (the icon comes some time after the box).
show_window() {
    for _ in $(seq 60); do
        sleep 1
        xdotool search --onlyvisible --name "VornuTunel Admin" >/dev/null 2>&1 && return 0
        sh -c "$(tray_click_command 1)" >/dev/null 2>&1 || true
    done
    echo "run.sh: the window did not show; click the tray icon: $(tray_click_command 1)" >&2
}

# The display first, so that it can be watched while the program builds.
if [ -z "${DISPLAY:-}" ]; then
    . "$root/scripts/xvfb.sh"
    start_xvfb "$run/xvfb.log" || fail "Xvfb does not start" "$run/xvfb.log"
    pids+=($xvfb_pid)
    echo "No DISPLAY set: started Xvfb on $DISPLAY"
fi
echo "Display $DISPLAY. Screenshot: DISPLAY=$DISPLAY import -window root shot.png"
echo "Under Xvfb, show the window:  $(tray_click_command 1)"
echo "             the tray menu:   $(tray_click_command 3)"

echo "Building the Windows program (log: $run/build.log)"
"$root/scripts/build.sh" win run-win >"$run/build.log" 2>&1 || { tail -n 40 "$run/build.log"; exit 1; }
cp "$root/build/run-win/shell/VornuTunelAdmin.exe" "$run/"

echo "Building the test bridge (log: $run/bridge-build.log)"
{ cmake -S "$root" -B "$root/build/run-native" && cmake --build "$root/build/run-native" --target vornu-test-bridge; } \
    >"$run/bridge-build.log" 2>&1 || fail "the test bridge does not build" "$run/bridge-build.log"
start_demo "demo target (echo server)" 3050 "$run/target.log" \
    socat TCP-LISTEN:3050,bind=127.0.0.1,reuseaddr,fork EXEC:cat
start_demo "test bridge" 7500 "$run/bridge.log" \
    "$root/build/run-native/bench/vornu-test-bridge" --target 127.0.0.1:3050 --listen 127.0.0.1:7500 \
    --accept-id "$demo_id" --password "$demo_password"
echo "Test bridge on 127.0.0.1:7500 in front of an echo target on 127.0.0.1:3050 (logs in $run);" \
    "it joins only ID $demo_id with the password $demo_password"

ini=$run/vornutuneladmin.ini
if [ ! -f "$ini" ]; then
    printf '[local]\r\nport=3535\r\n[bridge]\r\nhost=127.0.0.1\r\nport=7500\r\nkassa_id=%s\r\npassword=%s\r\n' \
        "$demo_id" "$demo_password" >"$ini"
elif ! grep -qE '^password(_protected)?=' "$ini"; then
    # An ini of an earlier run, from before the demo bridge checked the password.
    sed -i "s/^\[bridge\]\(\r\?\)$/[bridge]\1\npassword=$demo_password\1/" "$ini"
fi

echo "Starting $run/VornuTunelAdmin.exe (it lives in Wine's tray; its settings are $ini)"
[ "$show" = 1 ] && { show_window & pids+=($!); }
"$root/scripts/wine-run.sh" "$run/wineprefix" "$run/VornuTunelAdmin.exe"
