#!/usr/bin/env bash
# The test programs of the CPU-specific cores (tests/core_tests.txt, from
# dovod_add_test(... CORES)) once more on each smaller named feature set
# this machine has: DOVOD_TEST_CPU, which those programs' own main reads,
# sets the features before any test (scripts/test.sh ran them on all the
# CPU's features). A set whose units choose the cores of that run is left
# out. The sets the machine lacks but qemu-user's max CPU has (it has VAES
# and AVX2, but neither VPCLMULQDQ nor GFNI nor AVX-512) run under
# qemu-x86_64 -cpu max. Then the baseline claim: under qemu-user with a
# baseline x86-64 CPU (qemu64: no SSSE3, AES-NI or AVX) the library picks
# its portable cores, and any instruction beyond the baseline reached on
# that path ends the run with SIGILL: the tool's self-test and the core
# programs; and the same on a CPU with AES-NI but no AVX (Westmere: SSSE3,
# SSE4.1, AES-NI, PCLMULQDQ), where the library picks the SM4 aesni-sse
# core and the SM3 ssse3 core, and an AVX instruction would end the run
# (about 30 s more). Uses the build of scripts/test.sh.
# ci-lane: suite
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build"
[ -f "$build/tests/core_tests.txt" ] || "$root/scripts/test.sh" --build-only
mapfile -t programs < "$build/tests/core_tests.txt"
[ ${#programs[@]} -gt 0 ] || { echo "no core test programs in $build/tests/core_tests.txt"; exit 1; }
"$root/scripts/deps.sh" qemu-user

# The cores the units choose under DOVOD_TEST_CPU=$1, run by the command
# after it (the first program, or it under qemu); empty when the CPU lacks
# the set (exit code 77).
cores_under() {
  local set=$1 rc=0 out
  shift
  out=$(DOVOD_TEST_CPU=$set "$@" "${programs[0]}" --gtest_list_tests 2>&1) || rc=$?
  case $rc in
    0) grep '^cores:' <<<"$out" ;;
    77) ;;
    *) echo "${programs[0]} failed for DOVOD_TEST_CPU=$set: $out" >&2; return 1 ;;
  esac
}

run_programs() {
  local label=$1 set=$2
  shift 2
  for p in "${programs[@]}"; do
    local start=$SECONDS
    DOVOD_TEST_CPU=$set "$@" "$p" --gtest_brief=1 >"$build/core-run.log" 2>&1 || {
      cat "$build/core-run.log"
      echo "failed: DOVOD_TEST_CPU=$set $* $p"
      exit 1
    }
    printf '%-14s %-28s ok  %ss\n' "$label" "${p##*/}" $((SECONDS - start))
  done
}

full=$(cores_under all)
echo "all features of this CPU: ${full#cores: }"
mapfile -t sets < <("${programs[0]}" --dovod_cpu_sets)
lacking=()
for set in "${sets[@]}"; do
  cores=$(cores_under "$set")
  if [ -z "$cores" ]; then
    lacking+=("$set")
  elif [ "$cores" = "$full" ]; then
    echo "$set: the cores of all features, which the suite ran"
  else
    echo "$set: ${cores#cores: }"
    run_programs "$set" "$set"
  fi
done

for set in "${lacking[@]}"; do
  cores=$(cores_under "$set" qemu-x86_64 -cpu max)
  if [ -z "$cores" ]; then
    echo "$set: neither this CPU nor qemu's max CPU has it; its cores are not tested here"
  else
    echo "$set under qemu-x86_64 -cpu max: ${cores#cores: }"
    run_programs "qemu max $set" "$set" qemu-x86_64 -cpu max
  fi
done

# The programs on qemu's CPU model $1, with every feature it reports.
on_model() {
  local model=$1 start=$SECONDS
  shift
  qemu-x86_64 -cpu "$model" "$@" >"$build/core-run.log" 2>&1 || {
    cat "$build/core-run.log"
    echo "failed on qemu's $model CPU: $*"
    exit 1
  }
  printf '%-14s %-28s ok  %ss\n' "$model" "${1##*/}" $((SECONDS - start))
}
for model in qemu64 Westmere; do
  echo "qemu-x86_64 -cpu $model: $(cores_under all qemu-x86_64 -cpu "$model")"
  on_model "$model" "$build/tools/dovod/dovod" selftest
  for p in "${programs[@]}"; do on_model "$model" "$p" --gtest_brief=1; done
done
