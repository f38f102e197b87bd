#!/usr/bin/env bash
# Builds the Windows program and starts it: on Linux under Wine, in build/run with an ini file of its own.
#   run.sh [--show]    --show: once the program is up, a click at its tray icon shows the window
# It also starts the project's test bridge on 127.0.0.1:7500 (the program's default) in front of two demo computers:
# kassa_shop_1, an echo server on 127.0.0.1:3050, and kassa_shop_2, an echo on 127.0.0.1:3051 that puts
# "kassa_shop_2: " before every line it sends back. The bridge joins only these two with the password vornu-demo,
# which the ini made here holds, with kassa_shop_2 on a local port of its own (3536), so both tunnels start at once
# and work end to end (`socat - TCP:127.0.0.1:3535` echoes every line typed, `socat - TCP:127.0.0.1:3536` echoes it
# behind its computer's ID) and a wrong password set in "Міст..." is refused.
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
demo_id_2=kassa_shop_2
demo_port_2=3536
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
start_demo "demo target of $demo_id (echo server)" 3050 "$run/target.log" \
    socat TCP-LISTEN:3050,bind=127.0.0.1,reuseaddr,fork EXEC:cat
start_demo "demo target of $demo_id_2 (echo server that names it)" 3051 "$run/target-2.log" \
    socat TCP-LISTEN:3051,bind=127.0.0.1,reuseaddr,fork EXEC:"$root/scripts/named-echo.sh $demo_id_2"
start_demo "test bridge" 7500 "$run/bridge.log" \
    "$root/build/run-native/bench/vornu-test-bridge" --target 127.0.0.1:3050 --listen 127.0.0.1:7500 \
    --accept-id "$demo_id" --route "$demo_id_2=127.0.0.1:3051" --password "$demo_password"
echo "Test bridge on 127.0.0.1:7500 (logs in $run): it joins only $demo_id, to an echo target on 127.0.0.1:3050," \
    "and $demo_id_2, to one on 127.0.0.1:3051 that puts \"$demo_id_2: \" before each line, with the password" \
    "$demo_password"

ini=$run/vornutuneladmin.ini
if [ ! -f "$ini" ]; then
    # Windows-1251, as the program reads it: both demo computers in the book, the second on a port of its own and
    # started beside the first.
    printf '[local]\r\nport=3535\r\n[bridge]\r\nhost=127.0.0.1\r\nport=7500\r\nkassa_id=%s\r\npassword=%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' \
        "$demo_id" "$demo_password" "also_running=$demo_id_2" "[computers]" "$demo_id=Демо-каса 1" \
        "$demo_id_2=Демо-каса 2" "[ports]" "$demo_id_2=$demo_port_2" | iconv -f UTF-8 -t CP1251 >"$ini"
else
    if ! grep -qE '^password(_protected)?=' "$ini"; then
        # An ini of an earlier run, from before the demo bridge checked the password.
        sed -i "s/^\[bridge\]\(\r\?\)$/[bridge]\1\npassword=$demo_password\1/" "$ini"
    fi
    grep -q "^$demo_id_2=" "$ini" ||
        echo "The ini of an earlier run has no second demo computer; delete $ini to start from both."
fi

echo "Starting $run/VornuTunelAdmin.exe (it lives in Wine's tray; its settings are $ini)"
echo "Try: socat - TCP:127.0.0.1:3535 (reaches $demo_id), socat - TCP:127.0.0.1:$demo_port_2 (reaches $demo_id_2)"
[ "$show" = 1 ] && { show_window & pids+=($!); }
"$root/scripts/wine-run.sh" "$run/wineprefix" "$run/VornuTunelAdmin.exe"
