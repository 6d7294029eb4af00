#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints the machine, the script functions timed against
# their floors with the goals, the instructions per call (callgrind) and the microbenchmarks.
#   bench.sh            Linux build (build-bench): timed table, instructions, microbenchmarks
#   bench.sh --quick    the same without the microbenchmarks
#   bench.sh --wine     zovur.dll under Wine (build-bench-win), code page 932, against
#                       GetFileAttributesW
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/refuse-sudo.sh
mode=${1:-}

bash scripts/install-deps.sh || { echo "installing the dependencies failed"; exit 1; }
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo

if [ "$mode" = --wine ]; then
  dir=${ZOVUR_BENCH_WIN_DIR:-build-bench-win}
  # The Wine prefix and locales are made inside it, by its full path.
  case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZOVUR_TESTS=OFF -DZOVUR_BENCH=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target zovur_bench zovur >/dev/null
  # Code page 932, where names beyond ASCII are the common case: Wine takes it from the locale.
  locales="$dir/wine-locales"
  mkdir -p "$locales"
  [ -f "$locales/ja_JP.UTF-8/LC_CTYPE" ] || localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" >/dev/null 2>&1 ||
    [ -f "$locales/ja_JP.UTF-8/LC_CTYPE" ] || { echo "localedef could not make ja_JP.UTF-8"; exit 1; }
  export WINEPREFIX="$dir/wine-prefix" WINEDEBUG=-all
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
  (cd "$dir" && LOCPATH="$locales" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 wine ./zovur_bench.exe --rounds 31)
  exit 0
fi

dir=${ZOVUR_BENCH_DIR:-build-bench}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZOVUR_BENCH=ON \
  -DZOVUR_WINDOWS_SUITE=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target zovur_bench zovur_micro_bench >/dev/null
"$dir"/bench/zovur_bench
echo
"$dir"/bench/zovur_bench --instructions
if [ "$mode" != --quick ]; then
  echo
  "$dir"/bench/zovur_micro_bench --benchmark_min_time=0.1
fi
