#!/usr/bin/env bash
# Builds the Windows program and starts it: on Linux under Wine, in build/run with an ini file of its own.
# With the project's test bridge available it also starts that bridge on 127.0.0.1:7500 (the program's default)
# in front of a demo target (an echo server on 127.0.0.1:3050), so a tunnel works end to end:
# start the tunnel, then `socat - TCP:127.0.0.1:3535` echoes every line typed.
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

if [ -z "${DISPLAY:-}" ]; then
    display=:$((100 + RANDOM % 300))
    Xvfb $display -screen 0 1280x1024x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
    pids+=($!)
    export DISPLAY=$display
    echo "No DISPLAY set: started Xvfb on $display (screenshot: DISPLAY=$display import -window root shot.png)"
fi

bridge=$root/build/run-native/bench/vornu-test-bridge
if [ -f "$root/bench/test_bridge_main.cpp" ] &&
    { cmake -S "$root" -B "$root/build/run-native" && cmake --build "$root/build/run-native" --target vornu-test-bridge; } \
        >"$run/bridge-build.log" 2>&1; then
    socat TCP-LISTEN:3050,bind=127.0.0.1,reuseaddr,fork EXEC:cat >"$run/target.log" 2>&1 &
    pids+=($!)
    "$bridge" --target 127.0.0.1:3050 --listen 127.0.0.1:7500 >"$run/bridge.log" 2>&1 &
    pids+=($!)
    echo "Test bridge on 127.0.0.1:7500 in front of an echo target on 127.0.0.1:3050 (logs in $run)"
else
    echo "Test bridge not available: the program runs without a bridge"
fi

echo "Starting $run/VornuTunelAdmin.exe (it lives in Wine's tray; its settings are $run/vornutuneladmin.ini)"
"$root/scripts/wine-run.sh" "$run/wineprefix" "$run/VornuTunelAdmin.exe"
