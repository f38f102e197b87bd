#!/usr/bin/env bash
# Builds the Windows program and starts it: on Linux under Wine, in build/run with an ini file of its own.
# It also starts the project's test bridge on 127.0.0.1:7500 (the program's default) in front of a demo target
# (an echo server on 127.0.0.1:3050), so a tunnel works end to end: start the tunnel, then
# `socat - TCP:127.0.0.1:3535` echoes every line typed. Stops with an error when either cannot start.
# Everything it started ends with the program (tray menu "Вихід") or with Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
run=$root/build/run
mkdir -p "$run"
echo "Building the Windows program (log: $run/build.log)"
"$root/scripts/build.sh" win run-win >"$run/build.log" 2>&1 || { tail -n 40 "$run/build.log"; exit 1; }
cp "$root/build/run-win/shell/VornuTunelAdmin.exe" "$run/"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX="$run/wineprefix" wineserver -k 2>/dev/null || true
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

if [ -z "${DISPLAY:-}" ]; then
    . "$root/scripts/xvfb.sh"
    start_xvfb "$run/xvfb.log" || fail "Xvfb does not start" "$run/xvfb.log"
    pids+=($xvfb_pid)
    echo "No DISPLAY set: started Xvfb on $DISPLAY (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi

echo "Building the test bridge (log: $run/bridge-build.log)"
{ cmake -S "$root" -B "$root/build/run-native" && cmake --build "$root/build/run-native" --target vornu-test-bridge; } \
    >"$run/bridge-build.log" 2>&1 || fail "the test bridge does not build" "$run/bridge-build.log"
start_demo "demo target (echo server)" 3050 "$run/target.log" \
    socat TCP-LISTEN:3050,bind=127.0.0.1,reuseaddr,fork EXEC:cat
start_demo "test bridge" 7500 "$run/bridge.log" \
    "$root/build/run-native/bench/vornu-test-bridge" --target 127.0.0.1:3050 --listen 127.0.0.1:7500
echo "Test bridge on 127.0.0.1:7500 in front of an echo target on 127.0.0.1:3050 (logs in $run)"

echo "Starting $run/VornuTunelAdmin.exe (it lives in Wine's tray; its settings are $run/vornutuneladmin.ini)"
"$root/scripts/wine-run.sh" "$run/wineprefix" "$run/VornuTunelAdmin.exe"
