#!/usr/bin/env bash
# The test programs of the CPU-specific cores (tests/core_tests.txt, from
# dovod_add_test(... CORES)) once more on each smaller feature set this
# machine has: DOVOD_TEST_CPU, which those programs' own main reads, narrows
# the features before any test (scripts/test.sh ran them on the largest).
# Then the baseline claim: under qemu-user with a baseline x86-64 CPU
# (qemu64: no SSSE3, AES-NI or AVX) the library picks its portable cores,
# and any instruction beyond the baseline reached on that path ends the
# run with SIGILL: the tool's self-test and the core programs. Uses the
# build of scripts/test.sh.
# ci-lane: suite
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build"
[ -f "$build/tests/core_tests.txt" ] || "$root/scripts/test.sh" --build-only
mapfile -t programs < "$build/tests/core_tests.txt"
[ ${#programs[@]} -gt 0 ] || { echo "no core test programs in $build/tests/core_tests.txt"; exit 1; }

# The sets this CPU has, smallest first: a program exits with 77 for a set
# the CPU lacks.
sets=()
for set in portable aesni vaes; do
  rc=0
  DOVOD_TEST_CPU=$set "${programs[0]}" --gtest_list_tests >/dev/null || rc=$?
  case $rc in
    0) sets+=("$set") ;;
    77) ;;
    *) echo "${programs[0]} failed for DOVOD_TEST_CPU=$set"; exit 1 ;;
  esac
done
echo "feature sets of this CPU: ${sets[*]} (the suite already ran on ${sets[-1]})"
for set in "${sets[@]:0:${#sets[@]}-1}"; do
  for p in "${programs[@]}"; do
    start=$SECONDS
    DOVOD_TEST_CPU=$set "$p" --gtest_brief=1 >"$build/core-run.log" 2>&1 || { cat "$build/core-run.log"; exit 1; }
    printf '%-10s %-28s ok  %ss\n' "$set" "${p##*/}" $((SECONDS - start))
  done
done

"$root/scripts/deps.sh" qemu-user
baseline() {
  local start=$SECONDS
  qemu-x86_64 -cpu qemu64 "$@" >"$build/core-run.log" 2>&1 || {
    cat "$build/core-run.log"
    echo "failed on a baseline x86-64 CPU (qemu64): $*"
    exit 1
  }
  printf '%-10s %-28s ok  %ss\n' qemu64 "${1##*/}" $((SECONDS - start))
}
baseline "$build/tools/dovod/dovod" selftest
for p in "${programs[@]}"; do baseline "$p" --gtest_brief=1; done
