#!/usr/bin/env bash
# Installs the Debian packages the builds need and names those it installs; does nothing
# when they are all there.
#   install-deps.sh          all: native and Windows builds, tests, fuzzing, benchmarks
#   install-deps.sh native   only the native module, the stand-in host and the demo (no i386
#                            architecture, no source-package entry)
#   install-deps.sh package  only what scripts/package.sh needs: CMake and MinGW-w64 (no Lua,
#                            no i386 architecture, no source-package entry)
set -euo pipefail

group=${1:-all}
case $group in
  native | package | all) ;;
  *) echo "usage: install-deps.sh [native|package|all]" >&2; exit 2 ;;
esac

if [ "$group" = package ]; then
  packages=(cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686)
else
  packages=(build-essential cmake pkg-config liblua5.1-0-dev lua5.1)
fi
if [ "$group" = all ]; then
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

# Lua's sources for the Windows stand-in host come from Debian's lua5.1 source package. The
# deb-src entries are the machine's own Debian package sources (their URIs, suites,
# components and keys, as configured) with the type changed, written into src_stem.sources
# (from deb822 stanzas) and src_stem.list (from one-line entries).
src_stem=/etc/apt/sources.list.d/zovur-deb-src

# Where apt read each configured Debian target, as "Packages|Sources file:stanza" (deb822) or
# "... file:line" (one-line), this script's own files left out.
find_debian_targets() {
  debian_targets=$(apt-get indextargets --format '$(CREATED_BY) $(SOURCESENTRY)' \
                     'Origin: Debian' 2>/dev/null | grep -v " $src_stem\." | sort -u)
}
# debian_entries Packages|Sources: the entries of that kind.
debian_entries() { sed -n "s/^$1 //p" <<<"$debian_targets"; }

# Sets src_sources and src_lines: each Debian package source entry again, as deb-src.
wanted_deb_src() {
  src_sources=""
  src_lines=""
  # A Debian deb-src the machine has already serves apt-get source.
  [ -z "$(debian_entries Sources)" ] || return 0
  local entry file n
  for entry in $(debian_entries Packages); do
    file=${entry%:*}
    n=${entry##*:}
    case $file in
      *.sources)
        src_sources+=$(awk -v n="$n" '
          /^[ \t]*$/ { if (body) { if (++count == n) { print text; done = 1; exit } }
                       text = ""; body = 0; next }
          /^#/ { next }
          { line = tolower($0) ~ /^types:/ ? "Types: deb-src" : $0
            text = text (body ? "\n" : "") line; body = 1 }
          END { if (!done && body && count + 1 == n) print text }' "$file")$'\n\n' ;;
      *)
        src_lines+=$(sed -n -E "${n}s/^[[:space:]]*deb[[:space:]]+/deb-src /p" "$file")$'\n' ;;
    esac
  done
}

updated=0
need_src=0
if [ "$group" = all ]; then
  # Which targets are Debian's is known from their Release files, after a first update.
  find_debian_targets
  if [ -z "$debian_targets" ]; then
    as_root apt-get update
    updated=1
    find_debian_targets
  fi
  wanted_deb_src
  # differs FILE TEXT: true unless FILE holds exactly TEXT (a missing file holds nothing).
  differs() { [ "$(cat "$1" 2>/dev/null; echo .)" != "$2." ]; }
  if differs "$src_stem.sources" "$src_sources" || differs "$src_stem.list" "$src_lines"; then
    need_src=1
  fi
fi

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$group" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  updated=0
fi
if [ $need_src -eq 1 ]; then
  write_or_remove() {  # write_or_remove FILE TEXT
    if [ -n "$2" ]; then printf '%s' "$2" | as_root tee "$1" >/dev/null; else as_root rm -f "$1"; fi
  }
  write_or_remove "$src_stem.sources" "$src_sources"
  write_or_remove "$src_stem.list" "$src_lines"
  updated=0
fi
[ $updated -eq 1 ] || as_root apt-get update
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps.sh: installing ${missing[*]}"
  as_root apt-get install -y --no-install-recommends "${missing[@]}"
fi
