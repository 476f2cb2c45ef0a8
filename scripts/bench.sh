#!/usr/bin/env bash
# Builds the benchmarks (Release) in build-bench/ and runs them beside
# OpenSSL in one process, with repetitions in random order, then prints each
# implementation's speed and its ratio to OpenSSL (bench/compare.py).
# Usage: scripts/bench.sh [REGEX]       only the benchmarks whose name matches
#   DOVOD_BENCH_REPS     repetitions of each benchmark (default 5)
#   DOVOD_BENCH_CPU      pin to this processor with taskset (default: not pinned)
#   DOVOD_BENCH_MIN_TIME seconds per repetition (default 0.2)
#   DOVOD_BENCH_JSON     keep the raw report here
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DDOVOD_BUILD_BENCH=ON \
  -DDOVOD_BUILD_TESTS=OFF -DDOVOD_BUILD_TOOLS=OFF
json=${DOVOD_BENCH_JSON:-$(mktemp)}
pin=()
[ -z "${DOVOD_BENCH_CPU:-}" ] || pin=(taskset -c "$DOVOD_BENCH_CPU")
"${pin[@]}" "$root/build-bench/bench/dovod_bench" \
  --benchmark_filter="${1:-.}" \
  --benchmark_repetitions="${DOVOD_BENCH_REPS:-5}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="${DOVOD_BENCH_MIN_TIME:-0.2}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=console --benchmark_out_format=json --benchmark_out="$json" >&2
python3 "$root/bench/compare.py" "$json"
