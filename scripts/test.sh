#!/usr/bin/env bash
# Checks the format of every C++ file, builds Skerrow with warnings as errors and runs every
# test through CTest; then builds the core, skerrow-scan and their tests twice more and runs
# those tests: with the plain loops of the vector searches alone (build-scalar/), and with
# AddressSanitizer and UndefinedBehaviorSanitizer under clang (build-asan/).
# SKERROW_SANITIZERS=0 leaves the sanitizer run out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
scalar_build="${SKERROW_SCALAR_BUILD_DIR:-$root/build-scalar}"
asan_build="${SKERROW_ASAN_BUILD_DIR:-$root/build-asan}"
"$root/scripts/ensure-deps.sh"
"$root/scripts/check-format.sh"

"$root/scripts/build.sh" -DSKERROW_WARNINGS_AS_ERRORS=ON
(cd "$build" && ctest --output-on-failure -j "$(nproc)")

SKERROW_BUILD_DIR="$scalar_build" "$root/scripts/build.sh" -DSKERROW_WARNINGS_AS_ERRORS=ON \
    -DSKERROW_SCALAR_ONLY=ON -DSKERROW_BUILD_WINDOW=OFF
(cd "$scalar_build" && ctest --output-on-failure -j "$(nproc)")

[ "${SKERROW_SANITIZERS:-1}" = 0 ] && exit 0
SKERROW_BUILD_DIR="$asan_build" "$root/scripts/build.sh" -DCMAKE_CXX_COMPILER=clang++ \
    -DSKERROW_SANITIZE=ON -DSKERROW_BUILD_WINDOW=OFF -DSKERROW_WARNINGS_AS_ERRORS=ON
cd "$asan_build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --output-on-failure -j "$(nproc)"
