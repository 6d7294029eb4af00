#!/usr/bin/env bash
# Builds the native module and the stand-in host into build-demo/, runs the demo script against
# the example archives in examples/, and says how to run a script of one's own there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/refuse-sudo.sh
bash scripts/install-deps.sh native
cmake -S . -B build-demo -DZOVUR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-demo -j"$(nproc)" >/dev/null
cd examples
../build-demo/qvhost --qva base.qva --qv2 patch.qv2 demo.lua
echo
echo "The stand-in host is build-demo/qvhost. Run a script of your own from examples/ as:"
echo "  ../build-demo/qvhost --qva base.qva --qv2 patch.qv2 yourscript.lua"
