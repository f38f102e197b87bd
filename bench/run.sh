#!/usr/bin/env bash
# The relay benchmark: bash bench/run.sh [--quick] [--no-wine] [--compare ENGINE_HOST] [--figures LIST]
# Sets up on loopback a target, the stand-in bridge and, in front of the bridge, the console runner of the engine,
# socat, haproxy and rinetd (own instances, own config files, defaults otherwise); measures every row side by side
# and prints a markdown table (also kept in build/bench/results.md). Figures 1 and 2 also run through the Windows
# build of the console runner under Wine, as information. --compare adds a row for another build of
# vornu-bench-engine (say, with a proposed engine change), side by side with this one; given a .exe, another build
# of the Windows console runner, beside the Wine row. --figures measures only the
# figures listed (digits 1-7, say 37 for the two session figures).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command="bash bench/run.sh${*:+ $*}"
quick=() wine=1 compare="" figures=1234567
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=(--quick) ;;
        --no-wine) wine=0 ;;
        --compare) compare=$(realpath "$2"); shift ;;
        --figures) figures=$2; shift ;;
        *) echo "usage: bench/run.sh [--quick] [--no-wine] [--compare ENGINE_HOST] [--figures LIST]" >&2; exit 2 ;;
    esac
    shift
done
wine_figures=$(tr -cd 127 <<<"$figures") # the Wine row measures throughput, round trips and sequential sessions
[ -n "$wine_figures" ] || wine=0

# Only the programs the run needs are built, so that work in progress elsewhere in the tree cannot stop it.
bin=$root/build/bench
winexe=$root/build/bench-win/console/vornutunel-console.exe
engine=$bin/console/vornutunel-console
source "$root/bench/common.sh"
mkdir -p "$root/build"
build "$bin" -- vornu-bench vornu-test-bridge vornu-bench-engine || { cat "$bin.log" >&2; exit 1; }
rm -f "$engine" "$winexe" # a stale runner from an earlier build must not stand in for the current one
build "$bin" -- vornutunel-console || echo "the console runner does not build (build/bench.log)" >&2
if [ $wine -eq 1 ] && ! build "$root/build/bench-win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -- \
    vornutunel-console; then
    echo "the Windows console runner does not build (build/bench-win.log): no Wine row" >&2
fi

start_work vornu-bench
trap cleanup EXIT

base=$((20000 + RANDOM % 12000 / 20 * 20)) # below the ephemeral range, where outgoing connections take ports
target_port=$base bridge_port=$((base + 1)) engine_port=$((base + 2)) socat_port=$((base + 3))
haproxy_port=$((base + 4)) rinetd_port=$((base + 5)) wine_port=$((base + 6)) library_port=$((base + 7))
compare_port=$((base + 8)) front_port=$((base + 9)) engine_tls_port=$((base + 10)) socat_tls_port=$((base + 11))
id=bench password=bench-secret

rows=()
start target "$bin/bench/vornu-bench" target --listen 127.0.0.1:$target_port
wait_port $target_port
start bridge "$bin/bench/vornu-test-bridge" --listen $bridge_port --target 127.0.0.1:$target_port \
    --accept-id $id --password $password
wait_port $bridge_port
rows+=(--row "bridge alone,base,$bridge_port,$started_pid,1,$figures")

# The console runner is the engine's row; the engine library in a host of our own (which times Stop in-process and
# prints no log lines) runs beside it, or in its place while there is no console runner.
library_kind=engine
if [ -x "$engine" ]; then
    write_ini "$work/vornutuneladmin.ini" $engine_port
    start engine "$engine" --config "$work/vornutuneladmin.ini"
    wait_port $engine_port
    rows+=(--row "engine,engine,$engine_port,$started_pid,0,$figures")
    library_kind=info
else
    echo "no console runner at $engine: the engine row runs the engine library in vornu-bench-engine" >&2
fi
start library "$bin/bench/vornu-bench-engine" --port $library_port --bridge 127.0.0.1:$bridge_port \
    --id $id --password $password
wait_port $library_port
rows+=(--row "engine library,$library_kind,$library_port,$started_pid,0,$figures")
if [ -n "$compare" ] && [ "${compare%.exe}" = "$compare" ]; then
    start compare "$compare" --port $compare_port --bridge 127.0.0.1:$bridge_port --id $id --password $password
    wait_port $compare_port
    rows+=(--row "engine library (compare),info,$compare_port,$started_pid,0,$figures")
fi

start socat socat TCP-LISTEN:$socat_port,bind=127.0.0.1,fork TCP:127.0.0.1:$bridge_port
wait_port $socat_port
rows+=(--row "socat,peer,$socat_port,$started_pid,1,$figures")

cat >"$work/haproxy.cfg" <<CFG
defaults
    mode tcp
    timeout connect 5s
    timeout client 1h
    timeout server 1h
frontend relay
    bind 127.0.0.1:$haproxy_port
    default_backend bridge
backend bridge
    server bridge 127.0.0.1:$bridge_port
CFG
start haproxy haproxy -db -f "$work/haproxy.cfg"
wait_port $haproxy_port
rows+=(--row "haproxy,peer,$haproxy_port,$started_pid,1,$figures")

echo "127.0.0.1 $rinetd_port 127.0.0.1 $bridge_port" >"$work/rinetd.conf"
start rinetd rinetd -f -c "$work/rinetd.conf"
wait_port $rinetd_port
rows+=(--row "rinetd,peer,$rinetd_port,$started_pid,1,$figures")

# The TLS rows, figures 1 and 7: a TLS front (socat's OPENSSL-LISTEN) before the bridge, with a certificate for
# 127.0.0.1 of a CA made here; the engine with tls=1 and socat's OPENSSL client each speak TLS to it and check it.
tls_figures=$(tr -cd 17 <<<"$figures")
if [ -n "$tls_figures" ] && [ -x "$engine" ]; then
    make_certificates
    start tls-front socat OPENSSL-LISTEN:$front_port,bind=127.0.0.1,reuseaddr,fork,verify=0,cert="$work/front.pem" \
        TCP:127.0.0.1:$bridge_port
    wait_port $front_port
    write_ini "$work/engine-tls.ini" $engine_tls_port $front_port "tls=1\r\ntls_ca_file=$work/ca.pem\r\n"
    start engine-tls "$engine" --config "$work/engine-tls.ini"
    wait_port $engine_tls_port
    rows+=(--row "engine over TLS,info,$engine_tls_port,$started_pid,0,$tls_figures")
    start socat-tls socat TCP-LISTEN:$socat_tls_port,bind=127.0.0.1,fork \
        OPENSSL:127.0.0.1:$front_port,cafile="$work/ca.pem",commonname=127.0.0.1
    wait_port $socat_tls_port
    rows+=(--row "socat over TLS,info,$socat_tls_port,$started_pid,1,$tls_figures")
fi

start_wine() { # start_wine NAME EXE PORT ROW_NAME: a Windows console runner under Wine, the display made once
    write_ini "$work/$1.ini" $3
    start_wine_runner "$1" "$2" "$work/$1.ini"
    wait_port $3 60
    rows+=(--row "$4,info,$3,$started_pid,0,$wine_figures")
}
if [ $wine -eq 1 ] && [ -f "$winexe" ]; then
    start_wine wine "$winexe" $wine_port "engine under Wine"
    [ "${compare%.exe}" = "$compare" ] || start_wine wine-compare "$compare" $compare_port "engine under Wine (compare)"
elif [ $wine -eq 1 ]; then
    echo "no Windows console runner at $winexe: the Wine row is left out" >&2
fi

echo "Relay benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p')), \`$command\`" \
    | tee "$bin/results.md"
echo | tee -a "$bin/results.md"
"$bin/bench/vornu-bench" suite "${quick[@]}" --id $id --password $password "${rows[@]}" | tee -a "$bin/results.md"
for host in library compare; do
    stopped=$(grep -h 'Stop returned' "$work/$host.log" 2>/dev/null || true)
    [ -z "$stopped" ] || echo "In-process Stop, $host host: $stopped." | tee -a "$bin/results.md"
done
