#!/usr/bin/env bash
# Configures and builds Skerrow into build/ (or $SKERROW_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
"$root/scripts/ensure-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
