#!/usr/bin/env bash
# Builds the tests with sanitizers in a build folder of their own and runs them (developers
# and CI; users never need this).
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, whole suite
#                                 (build-asan/)
#   scripts/sanitize.sh thread    ThreadSanitizer, the tests labelled "threaded" (build-tsan/)
# Further arguments go to ctest, e.g. scripts/sanitize.sh address -R test_shape.
# Needs the packages of scripts/setup.sh; GCC brings the sanitizer runtimes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-}"
shift || true
case "$kind" in
address)
    build_dir="${BOXWRIGHT_ASAN_DIR:-$here/build-asan}"
    sanitize="address,undefined"
    ctest_args=()
    ;;
thread)
    build_dir="${BOXWRIGHT_TSAN_DIR:-$here/build-tsan}"
    sanitize="thread"
    ctest_args=(-L threaded)
    ;;
*)
    echo "usage: $0 address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac

jobs="$(nproc 2>/dev/null || echo 2)"
# Benchmarks are left out: they are not run here, and building them twice more costs
# minutes on a small machine. The sanitizer options themselves are set per test by CMake.
cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOXWRIGHT_SANITIZE="$sanitize" \
    -DBOXWRIGHT_BUILD_BENCH=OFF ${BOXWRIGHT_CMAKE_ARGS:-} >/dev/null
if [ "$kind" = thread ]; then
    targets=()
    while read -r name; do targets+=(--target "$name"); done < <(
        cd "$build_dir" && ctest -N -L threaded | sed -n 's/^ *Test *#[0-9]*: *//p')
    cmake --build "$build_dir" --parallel "$jobs" --target boxwright-dataset-server "${targets[@]}"
else
    cmake --build "$build_dir" --parallel "$jobs"
fi
cd "$build_dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" "${ctest_args[@]}" "$@"
