#!/usr/bin/env bash
# The whole test suite under Valgrind memcheck, on the build that
# scripts/test.sh made (see .ci/memcheck.py for how each test runs).
# ci-lane: suite
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/deps.sh" valgrind python3
build="$root/build"
[ -f "$build/CTestTestfile.cmake" ] || "$root/scripts/test.sh" --build-only
python3 "$root/.ci/memcheck.py" "$build" "$(nproc)"
