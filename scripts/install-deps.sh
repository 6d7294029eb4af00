#!/usr/bin/env bash
# Installs the Debian packages the builds need; does nothing when they are all there.
#   install-deps.sh          everything: native and Windows builds, tests, fuzzing, benchmarks
#   install-deps.sh native   only what the native module and the stand-in host need (the demo)
set -euo pipefail

packages=(build-essential cmake pkg-config liblua5.1-0-dev lua5.1)
if [ "${1:-all}" != native ]; then
  packages+=(
    lua-filesystem libgtest-dev libgmock-dev libbenchmark-dev libluajit-5.1-dev
    valgrind clang libclang-rt-14-dev
    g++-mingw-w64-i686 binutils-mingw-w64-i686
    wine wine32:i386 locales dpkg-dev
  )
fi

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

src_list=/etc/apt/sources.list.d/zovur-deb-src.sources
need_src=0
[ -f "$src_list" ] || need_src=1

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
if [ $need_src -eq 1 ]; then
  # Lua's sources for the Windows stand-in host come from Debian's lua5.1 source package.
  suites=$(. /etc/os-release && echo "$VERSION_CODENAME")
  as_root tee "$src_list" >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${suites}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
as_root apt-get update
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get install -y --no-install-recommends "${missing[@]}"
fi
