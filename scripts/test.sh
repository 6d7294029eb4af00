#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test this machine can run: building
# by hand as a machine with only the native packages would, the native build (unit tests,
# script suite, valgrind, and the Windows build under Wine in two code pages), the sanitizer
# builds, and bounded fuzz runs.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/refuse-sudo.sh
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh || { echo "installing the dependencies failed"; exit 1; }

total_passed=0
total_failed=0
stage_failed=0

# The log of the ctest run under way; removed however the script ends, interrupted included.
log=""
trap 'rm -f "$log"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# run_ctest DIR [ctest args...]: runs ctest in DIR and adds its counts to the totals; a run
# that finds no tests fails.
run_ctest() {
  local dir=$1
  shift
  log=$(mktemp)
  (cd "$dir" && ctest --no-tests=error --output-on-failure -j"$jobs" "$@") 2>&1 | tee "$log"
  local line passed=0 failed=0 total=0
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((total - failed))
  else
    failed=1
  fi
  rm -f "$log"
  log=""
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
}

build() {  # build DIR [cmake args...]
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j"$jobs" || stage_failed=1
}

# Building by hand as docs/building.md gives it, with the optional packages out of reach: one
# test, passed when the module and the host build and the demo runs.
echo "== building by hand: native packages only, no tests"
if cmake -S "$root" -B build-by-hand -DZOVUR_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON --no-warn-unused-cli >/dev/null &&
   cmake --build build-by-hand -j"$jobs" >/dev/null &&
   (cd examples && ../build-by-hand/qvhost --qva base.qva --qv2 patch.qv2 demo.lua >/dev/null); then
  echo "built by hand; the demo runs"
  total_passed=$((total_passed + 1))
else
  echo "building by hand failed"
  total_failed=$((total_failed + 1))
fi

echo "== native build: unit tests, script suite, valgrind, Windows build under Wine"
# ZOVUR_TESTS is given, as a build by hand in build/ may have left it OFF in the cache.
build build -DZOVUR_TESTS=ON -DZOVUR_VALGRIND=ON && run_ctest build

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
build build-asan -DZOVUR_SANITIZE=ON -DZOVUR_WINDOWS_SUITE=OFF && run_ctest build-asan

echo "== thread sanitizer build (ThreadSanitizer): scripts on several threads at once"
build build-tsan -DZOVUR_SANITIZE_THREAD=ON -DZOVUR_WINDOWS_SUITE=OFF && run_ctest build-tsan -R 'threads$'

echo "== fuzzing: bounded libFuzzer runs (clang, AddressSanitizer, UndefinedBehaviorSanitizer)"
build build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZOVUR_FUZZ=ON \
  -DZOVUR_TESTS=OFF -DZOVUR_WINDOWS_SUITE=OFF -DZOVUR_FUZZ_SECONDS=30 && run_ctest build-fuzz

echo
if [ $stage_failed -ne 0 ]; then echo "a build failed"; total_failed=$((total_failed + 1)); fi
echo "total: $total_passed passed, $total_failed failed"
[ $total_failed -eq 0 ]
