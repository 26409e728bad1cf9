#!/usr/bin/env bash
# Checks the format of every C++ file, builds Skerrow with warnings as errors and runs every
# test through CTest; then builds the core, skerrow-scan and their tests twice more and runs
# those tests: with the plain loops of the vector searches alone (build-scalar/), and as a
# Debug build, whose assertions are on, with AddressSanitizer and UndefinedBehaviorSanitizer
# under clang (build-asan/). Last, the tests whose code runs on several threads (the chunked
# scan, the scanner's scan ahead and chunks, the window's scans, the library's scans of bytes in
# parts) run in a Debug build with ThreadSanitizer (build-tsan/). SKERROW_SANITIZERS=0 leaves
# the two sanitizer runs out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
scalar_build="${SKERROW_SCALAR_BUILD_DIR:-$root/build-scalar}"
asan_build="${SKERROW_ASAN_BUILD_DIR:-$root/build-asan}"
tsan_build="${SKERROW_TSAN_BUILD_DIR:-$root/build-tsan}"
"$root/scripts/ensure-deps.sh"
"$root/scripts/check-format.sh"

"$root/scripts/build.sh" -DSKERROW_WARNINGS_AS_ERRORS=ON
(cd "$build" && ctest --output-on-failure -j "$(nproc)")

SKERROW_BUILD_DIR="$scalar_build" "$root/scripts/build.sh" -DSKERROW_WARNINGS_AS_ERRORS=ON \
    -DSKERROW_SCALAR_ONLY=ON -DSKERROW_BUILD_WINDOW=OFF -DSKERROW_BUILD_PYTHON=OFF
(cd "$scalar_build" && ctest --output-on-failure -j "$(nproc)")

[ "${SKERROW_SANITIZERS:-1}" = 0 ] && exit 0
SKERROW_BUILD_DIR="$asan_build" "$root/scripts/build.sh" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DSKERROW_SANITIZE=ON -DSKERROW_BUILD_WINDOW=OFF \
    -DSKERROW_WARNINGS_AS_ERRORS=ON
(
    cd "$asan_build"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    ctest --output-on-failure -j "$(nproc)"
)

# The window's test programs that run scans (the layout's runs none).
window_scan_tests=(tst_form1commands tst_form1progress tst_form1files tst_form1messages)
threaded_tests=(tst_scans tst_orderedwork scanner_threads "${window_scan_tests[@]}" tst_library)
SKERROW_BUILD_DIR="$tsan_build" SKERROW_TARGETS="tst_scans tst_orderedwork ${window_scan_tests[*]} tst_library skerrow-scan" \
    "$root/scripts/build.sh" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DSKERROW_SANITIZE_THREADS=ON -DSKERROW_WARNINGS_AS_ERRORS=ON
cd "$tsan_build"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1} suppressions=$root/tests/sanitizers/tsan.supp"
ctest --output-on-failure -j "$(nproc)" -R "^($(IFS='|'; echo "${threaded_tests[*]}"))\$"
