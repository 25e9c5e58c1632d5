#!/usr/bin/env bash
# Configures and builds the named forms of the installer (CMake presets),
# both by default:
#   tools/build.sh [native] [windows]
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- native windows
for preset in "$@"; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
done
