#!/usr/bin/env bash
# ThreadSanitizer: the multi-threaded stress test, then the rest of the suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVOD_SANITIZE=thread \
  -DDOVOD_BUILD_TOOLS=OFF
cd "$root/build-tsan"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
./tests/robust/test_stress
ctest --output-on-failure --parallel "$(nproc)" -E '^Stress\.'
