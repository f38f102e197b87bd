#!/usr/bin/env bash
# Builds the libFuzzer harnesses (build/fuzz) and runs each for SECONDS (20 by default), all at once, from its
# committed seed corpus in fuzz/corpus/: fuzz.sh [SECONDS]
# New inputs go to build/fuzz/corpus/, never into the committed seeds. A crash, leak, undefined behaviour or failed
# check leaves its input in build/fuzz/findings/ and fails the run; keep it as a seed once it is fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
tree=$root/build/fuzz
"$root/scripts/build.sh" fuzz >/dev/null
mkdir -p "$tree/findings"
declare -A longest=([ini]=4096 [bridge_reply]=17000 [console_arguments]=1024)
pids=()
for name in ini bridge_reply console_arguments; do
    mkdir -p "$tree/corpus/$name"
    "$tree/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="${longest[$name]}" -timeout=60 \
        -print_final_stats=1 -artifact_prefix="$tree/findings/$name-" \
        "$tree/corpus/$name" "$root/fuzz/corpus/$name" >"$tree/fuzz_$name.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
    name=$(echo ini bridge_reply console_arguments | cut -d' ' -f$((i + 1)))
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/fuzz_$name.log")
        echo "fuzz_$name: $runs runs in ${seconds} s, no finding"
    else
        failed=1
        echo "fuzz_$name: FAILED, see $tree/fuzz_$name.log and $tree/findings/" >&2
        tail -n 40 "$tree/fuzz_$name.log" >&2
    fi
done
exit $failed
