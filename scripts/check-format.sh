#!/usr/bin/env bash
# Checks every C++ file of the project against .clang-format; prints what differs and exits 1
# when anything does. `clang-format -i FILE` mends a file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# The benchmark's inputs (copies of /usr/include among them) and outputs are not the project's.
mapfile -t files < <(find src include examples tests fuzz bench python \
    \( -path bench/corpus -o -path bench/out \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
    sort)
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} C++ files as .clang-format wants them"
