#!/usr/bin/env bash
# Builds the window and the command-line scanner (not the tests) and opens the window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
SKERROW_TARGETS="skerrow skerrow-scan" "$root/scripts/build.sh"
exec "$build/src/app/skerrow"
