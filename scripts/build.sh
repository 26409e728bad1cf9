#!/usr/bin/env bash
# Configures and builds Skerrow into build/ (or $SKERROW_BUILD_DIR): every target, or only those
# named in $SKERROW_TARGETS (separated by spaces). Arguments go to the configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
"$root/scripts/ensure-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
[ -z "${SKERROW_TARGETS:-}" ] || targets=(--target $SKERROW_TARGETS)
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
