#!/usr/bin/env bash
# Builds one flavour: build.sh native|asan|tsan|win|fuzz [TREE]  (the tree build/TREE, build/FLAVOUR by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-win}
jobs=$(nproc)
targets=()
case $flavour in
    native) args=() ;;
    asan) args=(-DVORNU_SANITIZE=address,undefined) ;;
    tsan) args=(-DVORNU_SANITIZE=thread) ;;
    win) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake") ;;
    # The libFuzzer harnesses alone, built by clang (scripts/fuzz.sh runs them).
    fuzz) args=(-DVORNU_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) targets=(--target vornu_fuzzers) ;;
    *) echo "usage: build.sh native|asan|tsan|win|fuzz [TREE]" >&2; exit 2 ;;
esac
tree=$root/build/${2:-$flavour}
cmake -S "$root" -B "$tree" "${args[@]}" >/dev/null
cmake --build "$tree" -j "$jobs" "${targets[@]}"
