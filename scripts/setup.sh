#!/usr/bin/env bash
# Installs the Debian 12 packages Boxwright needs (when missing), then configures and
# builds it with CMake into build/. Used by start.sh and test.sh.
#   scripts/setup.sh           what building and running Boxwright needs
#   scripts/setup.sh --tests   and what the test suite needs besides (nginx, Node.js and the
#                              S3 test server), which a user who only labels never needs
set -euo pipefail
with_tests=0
[ "${1:-}" = "--tests" ] && with_tests=1

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BOXWRIGHT_BUILD_DIR:-$here/build}"

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools
  libxml2-dev libxml2-utils nlohmann-json3-dev
  libcpp-httplib-dev libssl-dev openssl curl
  libopencv-dnn-dev
  fonts-dejavu-core
)
if [ "$with_tests" -eq 1 ]; then
  packages+=(nginx nodejs)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Boxwright needs Debian packages that are not installed. Run this as root, then try again:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# npm comes with some builds of nodejs and is a package of its own in Debian's.
if [ "$with_tests" -eq 1 ] && ! command -v npm >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
# The S3 test server the dataset server's tests run (pinned in tools/package-lock.json).
if [ "$with_tests" -eq 1 ] && [ ! -f "$here/tools/node_modules/s3rver/package.json" ]; then
  if command -v npm >/dev/null 2>&1; then
    npm ci --prefix "$here/tools" --no-audit --no-fund --loglevel=error
  else
    echo "npm is not installed: the dataset server's S3 tests cannot run (install npm, then run this again)" >&2
  fi
fi

jobs="$(nproc 2>/dev/null || echo 2)"
# BOXWRIGHT_CMAKE_ARGS: extra configure options (CI: -DBOXWRIGHT_WERROR=ON).
cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE="${BOXWRIGHT_BUILD_TYPE:-RelWithDebInfo}" ${BOXWRIGHT_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --parallel "$jobs"
