# Helpers shared by bench/run.sh and bench/wan.sh (sourced; they set root and wine first).
start_work() { # start_work NAME: the run's work folder and the list of what it starts, which cleanup ends
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    pids=()
    xvfb=""
}
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    [ "$wine" -eq 1 ] && WINEPREFIX=$root/build/bench-win/wineprefix wineserver -k 2>/dev/null
    if [ -n "${VORNU_BENCH_KEEP:-}" ]; then echo "the run's folder, kept: $work" >&2; else rm -rf "$work"; fi
}
build() { # build TREE CMAKE_ARGS... -- TARGETS...: configures the tree and builds the targets, quietly
    local tree=$1 args=() targets=(); shift
    while [ "$1" != -- ]; do args+=("$1"); shift; done; shift
    targets=("$@")
    cmake -S "$root" -B "$tree" "${args[@]}" >"$tree.log" 2>&1 &&
        cmake --build "$tree" -j "$(($(nproc) < 8 ? $(nproc) : 8))" --target "${targets[@]}" >>"$tree.log" 2>&1
}
started_pid=""
start() { # start NAME COMMAND...: runs it in the background with its output in the work folder
    local name=$1; shift
    "$@" >"$work/$name.log" 2>&1 &
    started_pid=$!
    pids+=("$started_pid")
}
wait_port() { # wait_port PORT SECONDS
    for _ in $(seq $((${2:-10} * 10))); do
        ss -Hltn "sport = :$1" | grep -q . && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1; the last log:" >&2
    tail -5 "$(ls -t "$work"/*.log | head -1)" >&2
    return 1
}
write_ini() { # write_ini FILE PORT [BRIDGE_PORT [ENTRIES]]: the console runner's settings, pointing at the bridge
    printf '[local]\r\nport=%s\r\n[bridge]\r\nhost=127.0.0.1\r\nport=%s\r\nkassa_id=%s\r\npassword=%s\r\n%b' \
        "$2" "${3:-$bridge_port}" "$id" "$password" "${4:-}" >"$1"
}
make_certificates() { # a CA of its own and, signed by it, the front's certificate for 127.0.0.1 (front.pem)
    local key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    (cd "$work" && openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca &&
        openssl req $key -keyout front.key -out front.csr -subj /CN=127.0.0.1 &&
        printf 'subjectAltName=IP:127.0.0.1\n' >front.ext &&
        openssl x509 -req -in front.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile front.ext \
            -out front.crt && cat front.crt front.key >front.pem) >"$work/certificates.log" 2>&1
}
start_display() { # a display for Wine, made once
    if [ -z "$xvfb" ]; then
        display=:$((100 + RANDOM % 300))
        Xvfb $display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
    fi
}
start_wine() { # start_wine NAME EXE ARGS...: a Windows program under Wine, in the benchmark's prefix
    local name=$1; shift
    start_display
    DISPLAY=$display start "$name" "$root/scripts/wine-run.sh" "$root/build/bench-win/wineprefix" "$@"
}
start_wine_runner() { # start_wine_runner NAME EXE INI: a Windows console runner under Wine with the ini given
    start_wine "$1" "$2" --config "Z:${3//\//\\}"
}
cpu_sample() { # cpu_sample: the machine's CPU counters now (total and steal), for cpu_since
    awk '/^cpu / {t = 0; for (i = 2; i <= NF; i++) t += $i; print t, $9, $5}' /proc/stat
}
cpu_since() { # cpu_since "SAMPLE": the load average, and the shares of CPU time stolen and idle since the sample
    cpu_sample | awk -v before="$1" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '{
        split(before, b, " "); t = $1 - b[1]
        printf "load average %s, CPU stolen by the host %.0f %%, idle %.0f %%", load, 100 * ($2 - b[2]) / t, 100 * ($3 - b[3]) / t}'
}
