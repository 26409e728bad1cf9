#!/usr/bin/env bash
# Builds Skerrow and opens its window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
exec "$build/src/app/skerrow"
