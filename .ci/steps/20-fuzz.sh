#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every target for a short bounded time
# from its seed corpus (replayed first, then mutated). DOVOD_FUZZ_SECONDS
# sets the time per target (default 5; longer runs are for a developer, see
# the README).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/deps.sh" clang libclang-rt-14-dev
# -g1: line tables are all the sanitizers' reports need.
CC=clang CXX=clang++ "$root/scripts/build.sh" "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDOVOD_BUILD_FUZZ=ON -DDOVOD_WERROR=ON -DDOVOD_SANITIZE=address,undefined -DDOVOD_BUILD_TESTS=OFF -DDOVOD_BUILD_TOOLS=OFF \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"

seconds=${DOVOD_FUZZ_SECONDS:-5}
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_target() {
  local target=$1 work=$2 seconds=$3 root=$4
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  # New inputs go to the scratch corpus; the repository's seeds are read only.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$root/build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
      "$work/$target/corpus" "$root/fuzz/corpus/$target" >"$work/$target/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")
    printf '%-28s ok   %10s executions in %ss\n' "$target" "$runs" "$seconds"
  else
    printf '%-28s FAILED\n' "$target"
    tail -n 60 "$work/$target/log"
    for a in "$work/$target/artifacts"/*; do
      [ -e "$a" ] && { echo "input ($a):"; od -An -tx1 "$a" | head -n 40; }
    done
    return 1
  fi
}
export -f run_target

targets=$(cat "$root/build-fuzz/fuzz/targets.txt")
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$work" "$seconds" "$root"
