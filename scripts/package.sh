#!/usr/bin/env bash
# Makes the Windows release package build-release/zovur-<version>-win32.zip (CMake's install
# rules and CPack): zovur.dll stripped, its debug symbols in zovur.dll.debug, the host header
# include/zovur.h, the README and the guides. Prints the SHA-256 of the two module files: every
# build of one commit gives the same bytes, so a downloaded package can be checked against a
# build of its commit. It installs only CMake and MinGW-w64, and builds the module alone (no
# Lua, no stand-in host, no tests).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/refuse-sudo.sh
dir=build-release

bash scripts/install-deps.sh package || { echo "installing the dependencies failed"; exit 1; }
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVUR_TESTS=OFF -DZOVUR_MODULE_ONLY=ON >/dev/null
cmake --build "$dir" --target zovur_release -j"$(nproc)"
(cd "$dir" && cpack >/dev/null)

zip=$(ls "$dir"/zovur-*-win32.zip)
echo
echo "package: $zip"
echo "zovur.dll: $(stat -c %s "$dir/zovur.dll") bytes as linked," \
     "$(stat -c %s "$dir/release/zovur.dll") bytes stripped"
(cd "$dir/release" && sha256sum zovur.dll zovur.dll.debug)
