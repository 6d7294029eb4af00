#!/usr/bin/env bash
# Builds the native module and the stand-in host, then runs the demo script against the
# example archives in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/refuse-sudo.sh
bash scripts/install-deps.sh native
cmake -S . -B build-demo -DZOVUR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-demo -j"$(nproc)" >/dev/null
cd examples
exec ../build-demo/qvhost --qva base.qva --qv2 patch.qv2 demo.lua
