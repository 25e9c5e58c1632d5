#!/usr/bin/env bash
# Configures and builds the named forms of the installer (CMake presets),
# both by default, with as many jobs as there are cores, or N:
#   tools/build.sh [-j N] [native] [windows]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "${1-}" = -j ]; then
  jobs=${2:?"usage: $0 [-j N] [preset...]"}
  shift 2
fi
[ $# -gt 0 ] || set -- native windows
for preset in "$@"; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
done
