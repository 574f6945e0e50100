#!/usr/bin/env bash
# Checks that every C++ file of the project matches .clang-format, so the format stays what one run of
# clang-format gives. With --fix it formats the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "These files do not match .clang-format; ./scripts/check-format.sh --fix formats them." >&2
    exit 1
fi
