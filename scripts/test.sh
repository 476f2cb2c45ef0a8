#!/usr/bin/env bash
# Installs what is missing, builds everything (library, tool, tests,
# benchmarks, examples) in build/ and runs the whole test suite. The build
# is Release (-O3), as shipped, with warnings as errors: some warnings of
# g++ appear only with the optimiser's inlining. -g1 adds line tables (no
# variable information), so that Valgrind's and the sanitizers' reports
# name files and lines.
# Usage: scripts/test.sh [--build-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DDOVOD_WERROR=ON -DDOVOD_BUILD_BENCH=ON \
  -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1
[ "${1:-}" = --build-only ] && exit 0
cd "$root/build"
ctest --output-on-failure --parallel "${DOVOD_JOBS:-$(nproc)}"
