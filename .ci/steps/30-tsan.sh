#!/usr/bin/env bash
# ThreadSanitizer over the multi-threaded stress test (every export family
# on eight threads at once) and the first SM_Initialize calls of a process on
# sixteen threads. Only the library and those tests are built: the
# rest of the suite is single-threaded and already runs under ASan, UBSan
# and Valgrind, and building it once more would not fit the CI time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# -g1: line tables are all ThreadSanitizer's reports need.
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVOD_SANITIZE=thread -DDOVOD_WERROR=ON \
  -DDOVOD_BUILD_TOOLS=OFF "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$root/build-tsan" --parallel "${DOVOD_JOBS:-$(nproc)}" --target test_stress test_initialize_threads
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
DOVOD_STRESS_ROUNDS=${DOVOD_STRESS_ROUNDS:-160} "$root/build-tsan/tests/robust/test_stress"
"$root/build-tsan/tests/robust/test_initialize_threads"
