#!/usr/bin/env bash
# Builds both forms of the installer and runs every test: the core on the
# fake backend, the native installer under a pseudo-terminal, and the Windows
# installer's resources and dialogue under Wine; and tools/lint.sh first.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

tools/deps.sh all
status=0
tools/lint.sh || status=1

cmake --preset native
cmake --build --preset native -j "$jobs"
cmake --preset windows
cmake --build --preset windows -j "$jobs"

ctest --preset native -j "$jobs" || status=1
# Wine, its prefix and the X display live only as long as this run.
tests/wine/with-wine.sh ctest --preset windows || status=1
exit $status
