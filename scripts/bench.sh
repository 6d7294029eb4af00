#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and prints the machine, the script functions
# timed against their floors with the goals, the instructions per call (callgrind) and the
# microbenchmarks of the inner pieces.
#   bench.sh            everything
#   bench.sh --quick    without the microbenchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${ZOVUR_BENCH_DIR:-build-bench}

bash scripts/install-deps.sh || { echo "installing the dependencies failed"; exit 1; }
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZOVUR_BENCH=ON \
  -DZOVUR_WINDOWS_SUITE=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target zovur_bench zovur_micro_bench >/dev/null

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo
"$dir"/bench/zovur_bench
echo
"$dir"/bench/zovur_bench --instructions
if [ "${1:-}" != --quick ]; then
  echo
  "$dir"/bench/zovur_micro_bench --benchmark_min_time=0.1
fi
