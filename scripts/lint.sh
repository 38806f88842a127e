#!/usr/bin/env bash
# Runs clang-tidy (Debian's clang-tidy 14) with the project's .clang-tidy over the library's
# sources, or over the files given. Fails when it reports anything.
#   scripts/lint.sh                  every src/**/*.cpp
#   scripts/lint.sh src/sync/x.cpp   just these files
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BOXWRIGHT_LINT_DIR:-$here/build-lint}"
cd "$here"

tidy="${CLANG_TIDY:-clang-tidy}"
command -v "$tidy" >/dev/null 2>&1 || tidy=clang-tidy-14
if ! command -v "$tidy" >/dev/null 2>&1; then
    echo "clang-tidy is not installed (Debian: apt-get install clang-tidy)" >&2
    exit 2
fi

# Only the compile commands are needed, not a build.
cmake -S "$here" -B "$build_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBOXWRIGHT_BUILD_TESTS=OFF \
    -DBOXWRIGHT_BUILD_BENCH=OFF -DBOXWRIGHT_BUILD_SERVER=OFF >/dev/null

if [ "$#" -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files 'src/*.cpp')
fi
printf '%s\n' "${files[@]}" |
    xargs -P "$(nproc 2>/dev/null || echo 2)" -n 4 "$tidy" -p "$build_dir" --quiet --warnings-as-errors='*'
