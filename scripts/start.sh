#!/usr/bin/env bash
# Sets everything up, then starts Boxwright with the given arguments:
#   scripts/start.sh [image_dir] [class_file] [save_dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
exec "${BOXWRIGHT_BUILD_DIR:-$here/build}/boxwright" "$@"
