#!/usr/bin/env bash
# Builds the fuzz target (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs it for the given number of seconds (default 600), as one process
# at the lowest priority. Inputs run up to 65,536 bytes from the start (-max_len=65536
# -len_control=0): libFuzzer's own length limit stays under 128 bytes for many minutes, and the
# rules' search of long tokens, the line-end search of long lines and the block-wise paths start
# there, while a search that looks at the same bytes again shows only on long lines. Further
# arguments go to libFuzzer and take precedence. The working corpus grows in build-fuzz/corpus, starting from the
# seeds in fuzz/corpus; an input that breaks something is written to build-fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-600}"

"$root/scripts/ensure-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DSKERROW_FUZZ=ON -DSKERROW_BUILD_WINDOW=OFF \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 2 --target fuzz_scan

mkdir -p "$build/corpus" "$build/findings"
# This run's own scratch folder: a run that stops at a finding leaves its files behind, and
# other runs on the machine must keep theirs.
scratch_parent=/dev/shm
[ -d "$scratch_parent" ] || scratch_parent="${TMPDIR:-/tmp}"
scratch="$(mktemp -d "$scratch_parent/skerrow-fuzz-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
status=0
SKERROW_FUZZ_SCRATCH="$scratch" nice -n 19 "$build/fuzz/fuzz_scan" -max_total_time="$seconds" -timeout=10 \
    -dict="$root/fuzz/scan.dict" -artifact_prefix="$build/findings/" -print_final_stats=1 \
    -max_len=65536 -len_control=0 "${@:2}" "$build/corpus" "$root/fuzz/corpus" || status=$?
exit "$status"
