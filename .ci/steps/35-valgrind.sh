#!/usr/bin/env bash
# The whole test suite under Valgrind memcheck: every test program once, in
# the folder CTest runs it from, on the build that scripts/test.sh made.
# Any memory error or leak fails the step.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/deps.sh" valgrind
build="$root/build"
[ -f "$build/CTestTestfile.cmake" ] || "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The programs behind the CTest entries (first element of each command).
programs=$(cd "$build" && ctest --show-only=json-v1 |
  awk '/"command" :/ { getline; getline; gsub(/[ ",]/, ""); print }' | sort -u)
[ -n "$programs" ] || { echo "no test programs found"; exit 1; }

log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
run_one() {
  local program=$1 log=$2 name
  name=$(basename "$program")
  # Fewer stress rounds: valgrind runs the threads one at a time.
  if (cd "$(dirname "$program")" && DOVOD_STRESS_ROUNDS=3 valgrind --quiet --error-exitcode=99 \
        --leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
        --track-origins=yes --trace-children=yes --child-silent-after-fork=yes \
        "$program" --gtest_brief=1) >"$log/$name.log" 2>&1; then
    echo "$name: clean"
  else
    echo "$name: FAILED under memcheck"
    tail -n 80 "$log/$name.log"
    return 1
  fi
}
export -f run_one
printf '%s\n' $programs | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$log"
