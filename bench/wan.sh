#!/usr/bin/env bash
# The WAN figure: bash bench/wan.sh [--rtt-ms MS] [--sessions N] [--exchanges N] [--no-wine] [--no-firebird]
#   [--compare EXE]
# Puts a delay relay of its own (half the round trip each way, per chunk, in order, the connect's round trip
# modelled) before the bridge, and before a TLS front of the bridge, and measures how long a new session takes to
# become usable: from the client's connect until its first 1-byte echo, N sessions one after another per row, the
# rows taking turns. Rows: the bridge directly (the client sends the request line itself), the console runner plain
# and over TLS (with and without a connection made ready ahead), the Windows runner under Wine, socat, and an
# `ssh -L` channel over a connection made beforehand where an sshd is installed, and a minimal Winsock forwarder
# under Wine (bench/winsock_probe_main.cpp), which makes the runner's calls and nothing else. Then the exchanges in a
# joined session through every row, and isql-fb's connect + one query + disconnect to a Firebird server of its own
# through the same link: directly, through the native forwarder and the minimal Winsock one, and through the tunnel.
# --compare adds the Wine TLS rows for another build of the Windows console runner (vornutunel-console.exe), beside
# this one's. Prints markdown tables (also kept in build/bench/wan.md), with what Wine's socket calls cost in this run
# and the machine's load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command="bash bench/wan.sh${*:+ $*}"
rtt=50 sessions=50 exchanges=30 wine=1 firebird=1 compare=""
while [ $# -gt 0 ]; do
    case $1 in
        --rtt-ms) rtt=$2; shift ;;
        --sessions) sessions=$2; shift ;;
        --exchanges) exchanges=$2; shift ;;
        --no-wine) wine=0 ;;
        --no-firebird) firebird=0 ;;
        --compare) compare=$(realpath "$2"); shift ;;
        *) echo "usage: bench/wan.sh [--rtt-ms MS] [--sessions N] [--exchanges N] [--no-wine] [--no-firebird]" \
                "[--compare EXE]" >&2
            exit 2 ;;
    esac
    shift
done
one_way=$((rtt / 2))
source "$root/bench/common.sh"

bin=$root/build/bench
engine=$bin/console/vornutunel-console
winexe=$root/build/bench-win/console/vornutunel-console.exe
winsock=$root/build/bench-win/bench/vornu-bench-winsock.exe
mkdir -p "$root/build"
build "$bin" -- vornu-bench vornu-test-bridge vornutunel-console || { cat "$bin.log" >&2; exit 1; }
if [ $wine -eq 1 ] && ! build "$root/build/bench-win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -- \
    vornutunel-console vornu-bench-winsock; then
    echo "the Windows console runner does not build (build/bench-win.log): no Wine rows" >&2
    wine=0
fi

start_work vornu-wan
trap cleanup EXIT
cpu_before=$(cpu_sample)

next_port=$((20000 + RANDOM % 12000 / 40 * 40)) # below the ephemeral range, where outgoing connections take ports
port() { # port NAME: the next free port of the run, in the variable NAME
    printf -v "$1" %d $next_port
    next_port=$((next_port + 1))
}
id=bench password=bench-secret
delay() { # delay NAME TO_PORT: a delay relay to 127.0.0.1:TO_PORT, its port in the variable NAME
    port "$1"
    start "delay-$1" "$bin/bench/vornu-bench" delay --listen "${!1}" --to 127.0.0.1:$2 --one-way-ms $one_way
    wait_port "${!1}"
}
rows=()
runner() { # runner NAME ROW BRIDGE_PORT ENTRIES: a native console runner, its row
    local p
    port p
    write_ini "$work/$1.ini" $p $3 "$4"
    start "$1" "$engine" --config "$work/$1.ini"
    wait_port $p
    rows+=(--row "$2,engine,$p,$started_pid,0,7")
}
wine_runner() { # wine_runner NAME ROW BRIDGE_PORT ENTRIES [EXE]
    local p
    port p
    write_ini "$work/$1.ini" $p $3 "$4"
    start_wine_runner "$1" "${5:-$winexe}" "$work/$1.ini"
    wait_port $p 60
    rows+=(--row "$2,engine,$p,$started_pid,0,7")
}

port target_port
start target "$bin/bench/vornu-bench" target --listen 127.0.0.1:$target_port
wait_port $target_port
port bridge_port
start bridge "$bin/bench/vornu-test-bridge" --listen $bridge_port --target 127.0.0.1:$target_port \
    --accept-id $id --password $password
wait_port $bridge_port
make_certificates
pin=$(openssl x509 -noout -fingerprint -sha256 -in "$work/front.crt" | sed 's/.*=//')
port front_port
start tls-front socat OPENSSL-LISTEN:$front_port,bind=127.0.0.1,reuseaddr,fork,nodelay,verify=0,cert="$work/front.pem" \
    TCP:127.0.0.1:$bridge_port,nodelay
wait_port $front_port
port front12_port
start tls12-front socat \
    OPENSSL-LISTEN:$front12_port,bind=127.0.0.1,reuseaddr,fork,nodelay,verify=0,cert="$work/front.pem",openssl-max-proto-version=TLS1.2 \
    TCP:127.0.0.1:$bridge_port,nodelay
wait_port $front12_port
delay far_bridge $bridge_port
delay far_front $front_port
delay far_front12 $front12_port

tls="tls=1\r\ntls_fingerprint=$pin\r\n"
rows+=(--row "the bridge directly (the client sends the request line),base,$far_bridge,0,1,7")
runner plain "tunnel plain (native runner)" $far_bridge ""
runner plain-ready "tunnel plain with ready_connections=1" $far_bridge "ready_connections=1\r\n"
runner tls "tunnel over TLS 1.3 (native; default: one ready connection)" $far_front "$tls"
runner tls-fresh "tunnel over TLS 1.3 with ready_connections=0" $far_front "${tls}ready_connections=0\r\n"
runner tls-2 "tunnel over TLS 1.3 with ready_connections=2" $far_front "${tls}ready_connections=2\r\n"
runner tls12 "tunnel over TLS 1.2 front (native; default)" $far_front12 "$tls"
if [ $wine -eq 1 ] && [ -f "$winexe" ]; then
    wine_runner wine-plain "tunnel plain (Windows runner under Wine)" $far_bridge ""
    wine_runner wine-plain-ready "tunnel plain (Windows runner under Wine) with ready_connections=1" $far_bridge \
        "ready_connections=1\r\n"
    wine_runner wine-tls "tunnel over TLS (Windows runner under Wine; default)" $far_front "$tls"
    wine_runner wine-tls-fresh "tunnel over TLS (Windows runner under Wine) with ready_connections=0" $far_front \
        "${tls}ready_connections=0\r\n"
    if [ -n "$compare" ]; then
        wine_runner compare-tls "tunnel over TLS (compare build under Wine; default)" $far_front "$tls" "$compare"
        wine_runner compare-tls-fresh "tunnel over TLS (compare build under Wine) with ready_connections=0" \
            $far_front "${tls}ready_connections=0\r\n" "$compare"
    fi
    port winsock_port
    start_wine winsock "$winsock" relay --listen $winsock_port --to 127.0.0.1:$far_bridge
    wait_port $winsock_port 60
    rows+=(--row "a minimal Winsock forwarder under Wine (select; recv; send),peer,$winsock_port,$started_pid,1,7")
fi
port socat_port
start socat socat TCP-LISTEN:$socat_port,bind=127.0.0.1,fork TCP:127.0.0.1:$far_bridge
wait_port $socat_port
rows+=(--row "socat as a forwarder,peer,$socat_port,$started_pid,1,7")

# An ssh -L channel: sshd beside the bridge, the ssh client's one connection to it made before the sessions.
if [ -x /usr/sbin/sshd ] && command -v ssh >/dev/null; then
    port sshd_port
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
    cp "$work/user_key.pub" "$work/authorized_keys"
    mkdir -p /run/sshd 2>/dev/null || true
    cat >"$work/sshd_config" <<CFG
ListenAddress 127.0.0.1:$sshd_port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PidFile $work/sshd.pid
AllowTcpForwarding yes
CFG
    start sshd /usr/sbin/sshd -D -e -f "$work/sshd_config"
    if wait_port $sshd_port; then
        delay far_sshd $sshd_port
        port ssh_port
        start ssh ssh -N -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
            -o ExitOnForwardFailure=yes -i "$work/user_key" -p $far_sshd \
            -L 127.0.0.1:$ssh_port:127.0.0.1:$bridge_port "$(id -un)@127.0.0.1"
        wait_port $ssh_port 20 && rows+=(--row "an ssh -L channel over a connection made beforehand,peer,$ssh_port,$started_pid,1,7")
    fi
else
    echo "no sshd (openssh-server): the ssh -L row is left out" >&2
fi

out=$bin/wan.md
{
    echo "WAN figure, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, RTT $rtt ms, $sessions sessions per row, \`$command\`"
    echo
} | tee "$out"
"$bin/bench/vornu-bench" wan --sessions $sessions --rtt-ms $rtt --id $id --password $password "${rows[@]}" | tee -a "$out"
[ $wine -eq 1 ] && start_display # here, not in the pipelines below, so that cleanup ends it
wine_calls() { # what single Winsock calls cost under Wine at this moment
    [ $wine -eq 1 ] || return 0
    echo
    echo "Winsock calls under Wine, $1 (\`vornu-bench-winsock calls\`, median of 2000):"
    echo
    DISPLAY=$display "$root/scripts/wine-run.sh" "$root/build/bench-win/wineprefix" "$winsock" calls | sed 's/^/    /'
}
{
    echo
    echo "Exchanges in a joined session (request, then its echo), p50:"
    echo
    "$bin/bench/vornu-bench" wan --exchanges $exchanges --rtt-ms $rtt --id $id --password $password "${rows[@]}"
    wine_calls "after the exchanges"
} | tee -a "$out"

fb_root=/usr/lib/x86_64-linux-gnu/firebird/3.0
if [ $firebird -eq 0 ] || [ ! -x /usr/sbin/firebird ] || [ ! -x /usr/bin/isql-fb ]; then
    echo "no Firebird case (firebird3.0-server, firebird3.0-utils)" >&2
    { echo; echo "The machine during the run: $(cpu_since "$cpu_before")."; } | tee -a "$out"
    exit 0
fi
# A Firebird server of its own, as the reliability suite makes it, behind a bridge of its own. The TLS fronts send at
# once (nodelay), as TLS fronts made for the purpose do: socat's default holds small writes back for the peer's
# acknowledgement.
fb=$work/firebird fb_password=bench-fb
mkdir -p "$fb/root"
for shared in firebird.msg intl lib plugins plugins.conf fbintl.conf UDF; do ln -s "$fb_root/$shared" "$fb/root/$shared"; done
port fb_port
printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\nServerMode = Super\nAuthServer = Srp\nUserManager = Srp\nUdfAccess = None\nSecurityDatabase = %s\n' \
    $fb_port "$fb/security3.fdb" >"$fb/root/firebird.conf"
printf 'security.db = %s\n{\n    RemoteAccess = false\n}\n' "$fb/security3.fdb" >"$fb/root/databases.conf"
printf "CREATE DATABASE '%s';\nINPUT '/usr/share/firebird/3.0/security.sql';\nCOMMIT;\n" "$fb/security3.fdb" >"$fb/security.sql"
printf "CREATE USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" $fb_password >"$fb/user.sql"
embedded=(env FIREBIRD="$fb/root" FIREBIRD_LOCK="$fb" FIREBIRD_TMP="$fb")
"${embedded[@]}" isql-fb -q -user SYSDBA -i "$fb/security.sql" >"$work/fb-setup.log" 2>&1
"${embedded[@]}" isql-fb -q -user SYSDBA -i "$fb/user.sql" "$fb/security3.fdb" >>"$work/fb-setup.log" 2>&1
start firebird "${embedded[@]}" /usr/sbin/firebird
wait_port $fb_port 30
printf "CREATE DATABASE '127.0.0.1/%s:%s' USER 'SYSDBA' PASSWORD '%s';\n" $fb_port "$fb/bench.fdb" $fb_password \
    >"$fb/create.sql"
isql-fb -q -i "$fb/create.sql" >>"$work/fb-setup.log" 2>&1
echo 'SELECT COUNT(*) FROM RDB$RELATIONS;' >"$fb/query.sql"
port fb_bridge
start fb-bridge "$bin/bench/vornu-test-bridge" --listen $fb_bridge --target 127.0.0.1:$fb_port \
    --accept-id $id --password $password
wait_port $fb_bridge
port fb_front
start fb-front socat OPENSSL-LISTEN:$fb_front,bind=127.0.0.1,reuseaddr,fork,nodelay,verify=0,cert="$work/front.pem" \
    TCP:127.0.0.1:$fb_bridge,nodelay
wait_port $fb_front
delay far_fb $fb_port
delay far_fb_bridge $fb_bridge
delay far_fb_front $fb_front
fb_rows=("Firebird directly over the link|$far_fb")
port fb_socat
start fb-socat socat TCP-LISTEN:$fb_socat,bind=127.0.0.1,reuseaddr,fork,nodelay TCP:127.0.0.1:$far_fb,nodelay
wait_port $fb_socat
fb_rows+=("through socat as a forwarder (native)|$fb_socat")
if [ $wine -eq 1 ] && [ -f "$winsock" ]; then
    port fb_winsock
    start_wine fb-winsock "$winsock" relay --listen $fb_winsock --to 127.0.0.1:$far_fb
    wait_port $fb_winsock 60
    fb_rows+=("through a minimal Winsock forwarder under Wine|$fb_winsock")
fi
fb_tunnel() { # fb_tunnel NAME ROW BRIDGE_PORT ENTRIES [wine]
    local p
    port p
    write_ini "$work/$1.ini" $p $3 "$4"
    if [ "${5:-}" = wine ]; then start_wine_runner "$1" "$winexe" "$work/$1.ini"; wait_port $p 60
    else start "$1" "$engine" --config "$work/$1.ini"; wait_port $p; fi
    fb_rows+=("$2|$p")
}
fb_tunnel fb-plain "through the tunnel, plain (native)" $far_fb_bridge ""
fb_tunnel fb-tls "through the tunnel over TLS (native; default)" $far_fb_front "$tls"
fb_tunnel fb-tls-2 "through the tunnel over TLS (native) with ready_connections=2" $far_fb_front \
    "${tls}ready_connections=2\r\n"
if [ $wine -eq 1 ] && [ -f "$winexe" ]; then
    fb_tunnel fb-wine-ready "through the tunnel, plain (Windows runner under Wine) with ready_connections=1" \
        $far_fb_bridge "ready_connections=1\r\n" wine
    fb_tunnel fb-wine-tls "through the tunnel over TLS (Windows runner under Wine; default)" $far_fb_front "$tls" wine
fi
runs=10
for row in "${fb_rows[@]}"; do : >"$work/fb-${row##*|}.times"; done
for _ in $(seq $runs); do
    for row in "${fb_rows[@]}"; do
        p=${row##*|}
        began=$(date +%s%N)
        if isql-fb -q -user SYSDBA -password $fb_password "127.0.0.1/$p:$fb/bench.fdb" -i "$fb/query.sql" \
            >"$work/fb-query.out" 2>&1 && grep -q '[0-9]' "$work/fb-query.out"; then
            echo $((($(date +%s%N) - began) / 1000)) >>"$work/fb-$p.times"
        fi
        sleep 0.3 # the tunnel's ready connection is made again behind the one just used
    done
done
median() { sort -n "$1" | awk '{a[NR]=$1} END {if (NR) print a[int((NR + 1) / 2)] / 1000; else print 0}'; }
{
    echo
    echo "isql-fb connect + one query + disconnect, median of $runs runs, RTT $rtt ms:"
    echo
    echo "| path | median ms | in RTTs | against directly |"
    echo "|---|---|---|---|"
    direct=$(median "$work/fb-$far_fb.times")
    for row in "${fb_rows[@]}"; do
        ms=$(median "$work/fb-${row##*|}.times")
        awk -v n="${row%|*}" -v ms="$ms" -v d="$direct" -v r=$rtt -v c="$(wc -l <"$work/fb-${row##*|}.times")" \
            'BEGIN {if (ms == 0) printf "| %s | fail | | |\n", n; else printf "| %s | %.0f | %.1f | %+.1f %% (%d runs) |\n", n, ms, ms / r, (ms / d - 1) * 100, c}'
    done
    wine_calls "after the Firebird runs"
    echo
    echo "The machine during the run: $(cpu_since "$cpu_before")."
} | tee -a "$out"
