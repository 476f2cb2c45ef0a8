#!/usr/bin/env bash
# Everything (library, tool, tests, benchmarks) built at -O3 with warnings as
# errors: some warnings of g++ appear only with the optimiser's inlining.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/build.sh" "$root/build-release-all" -DCMAKE_BUILD_TYPE=Release -DDOVOD_WERROR=ON \
  -DDOVOD_BUILD_BENCH=ON
