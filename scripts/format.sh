#!/usr/bin/env bash
# Formats every C++ source that git tracks with the project's .clang-format.
#   scripts/format.sh           rewrite the files in place
#   scripts/format.sh --check   change nothing; list unformatted files and fail if any
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

formatter="${CLANG_FORMAT:-clang-format}"
command -v "$formatter" >/dev/null 2>&1 || formatter=clang-format-14
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "clang-format is not installed (Debian: apt-get install clang-format)" >&2
    exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
[ "${#files[@]}" -gt 0 ] || exit 0

if [ "${1:-}" = "--check" ]; then
    bad=0
    for f in "${files[@]}"; do
        if ! "$formatter" --style=file "$f" | cmp -s - "$f"; then
            echo "not formatted: $f"
            bad=1
        fi
    done
    [ "$bad" -eq 0 ] || echo "Run scripts/format.sh to format them." >&2
    exit "$bad"
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" --style=file -i
