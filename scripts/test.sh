#!/usr/bin/env bash
# Builds Skerrow and runs every test through CTest, then builds the core, skerrow-scan and
# their tests again with AddressSanitizer and UndefinedBehaviorSanitizer (clang, into
# build-asan/) and runs those tests too. SKERROW_SANITIZERS=0 leaves the second run out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
asan_build="${SKERROW_ASAN_BUILD_DIR:-$root/build-asan}"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)"

[ "${SKERROW_SANITIZERS:-1}" = 0 ] && exit 0
SKERROW_BUILD_DIR="$asan_build" "$root/scripts/build.sh" -DCMAKE_CXX_COMPILER=clang++ \
    -DSKERROW_SANITIZE=ON -DSKERROW_BUILD_WINDOW=OFF
cd "$asan_build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --output-on-failure -j "$(nproc)"
