#!/usr/bin/env bash
# Builds the example program of examples/cpp against the library in a staging root twice, once
# through CMake's find_package(Skerrow) and once through pkg-config, and runs both on a small
# text. Also checks what the library shows other programs: only skerrow:: symbols, and its
# SONAME.
#
# Usage: build-example.sh SOURCE-FOLDER BUILD-FOLDER
#            installs the library from BUILD-FOLDER into a staging root of its own under
#            /usr/local, as a package would lay it out
#        build-example.sh SOURCE-FOLDER --root ROOT PREFIX
#            takes a staging root already made, whose files are under PREFIX, such as the
#            unpacked Debian packages
set -euo pipefail
source="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ "$2" = --root ]; then
    stage="$3"
    prefix="$4"
else
    build="$2"
    stage="$work/stage"
    prefix=/usr/local
    for component in library development; do
        DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --component "$component" \
            >/dev/null
    done
fi
libdir="$(find "$stage$prefix" -name 'libskerrow.so.1' -printf '%h\n')"
[ -n "$libdir" ] || { echo "no libskerrow.so.1 under the staging root" >&2; exit 1; }

library="$(readlink -f "$libdir/libskerrow.so.1")"
if foreign="$(nm -D --defined-only --demangle "$library" | awk '$2 ~ /^[TVWDBR]$/' |
    grep -v ' skerrow::' | grep -v -E ' (typeinfo|typeinfo name|vtable) for skerrow::')"; then
    echo "libskerrow exports more than skerrow:: symbols:" >&2
    echo "$foreign" >&2
    exit 1
fi
soname="$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')"
[ "$soname" = libskerrow.so.1 ] || { echo "SONAME is '$soname', not libskerrow.so.1" >&2; exit 1; }

printf 'write to jo@example.com, or <ann.lee@mail.example.org>.\nnone here\n' >"$work/input.txt"
expected="$(printf 'jo@example.com\nann.lee@mail.example.org\n2 addresses')"

cmake -S "$source/examples/cpp" -B "$work/with-cmake" -G Ninja \
    -DCMAKE_PREFIX_PATH="$stage$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
actual="$(LD_LIBRARY_PATH="$libdir" "$work/with-cmake/list-addresses" "$work/input.txt")"
[ "$actual" = "$expected" ] || { echo "find_package build printed: $actual" >&2; exit 1; }

flags="$(PKG_CONFIG_SYSROOT_DIR="$stage" PKG_CONFIG_LIBDIR="$(dirname "$(find "$stage" -name skerrow.pc)")" \
    pkg-config --cflags --libs skerrow)"
# shellcheck disable=SC2086 # the flags are words
c++ -o "$work/with-pkg-config" "$source/examples/cpp/list-addresses.cpp" $flags
actual="$(LD_LIBRARY_PATH="$libdir" "$work/with-pkg-config" "$work/input.txt")"
[ "$actual" = "$expected" ] || { echo "pkg-config build printed: $actual" >&2; exit 1; }

echo "example built through find_package and pkg-config against $prefix in a staging root, and run"
