#!/usr/bin/env bash
# Checks every C++ file of the project against .clang-format; prints what differs and exits 1
# when anything does. `clang-format -i FILE` mends a file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t files < <(find src include examples tests fuzz bench python -name '*.cpp' -o -name '*.h' | sort)
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} C++ files as .clang-format wants them"
