#!/usr/bin/env bash
# Installs what is missing, builds every flavour and runs every test: natively, under the sanitizers and under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
for f in native asan tsan win; do "$root/scripts/build.sh" $f; done

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for f in native asan tsan; do
    echo "== tests: $f"
    ctest --test-dir "$root/build/$f" --output-on-failure --no-tests=error -j 4
done

echo "== fuzzers: 20 s each (a longer run: scripts/fuzz.sh SECONDS)"
"$root/scripts/fuzz.sh" 20

echo "== tests: Windows build under Wine"
# One display for every Wine test; the prefix is made once before tests run in parallel.
. "$root/scripts/xvfb.sh"
start_xvfb
trap 'kill $xvfb_pid 2>/dev/null; WINEPREFIX="$root/build/win/wineprefix" wineserver -k 2>/dev/null || true' EXIT
"$root/scripts/wine-run.sh" "$root/build/win/wineprefix" cmd /c exit 0
ctest --test-dir "$root/build/win" --output-on-failure --no-tests=error -j 4

echo "== reliability: the Windows build's runner and program under Wine, with native peers"
# Each run takes a few minutes (longer on two busy cores); a hang ends at the limit, its last "[ RUN ]" line naming the case.
limit=1200
for tunnel in console-exe app-exe; do
    status=0
    VORNU_TUNNEL=$tunnel VORNU_WIN_BUILD="$root/build/win" \
        timeout -k 30 "$limit" "$root/build/native/tests/reliability/reliability_test" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "reliability with $tunnel: no end within $limit s" >&2
    fi
    [ "$status" -eq 0 ] || exit "$status"
done
