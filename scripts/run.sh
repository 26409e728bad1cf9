#!/usr/bin/env bash
# Builds Skerrow and starts it. Arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SKERROW_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
exec "$build/src/cli/skerrow-scan" "$@"
