# Sourced: start_xvfb [LOG] starts Xvfb on a display that no other X server holds (Xvfb picks it and says which)
# and sets DISPLAY and xvfb_pid. A display number chosen by chance can be one another job's server already holds;
# the tests would then talk to that server, without its authority, and no window would open.
start_xvfb() {
    local log=${1:-/dev/null} number
    number=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number" >"$log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
        [ -s "$number" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$number" ]; then
        rm -f "$number"
        echo "Xvfb did not start (log: $log)" >&2
        return 1
    fi
    export DISPLAY=:$(head -n 1 "$number")
    rm -f "$number"
}
