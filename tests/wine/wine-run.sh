#!/usr/bin/env bash
# Runs a Windows test program under the Wine that tests/wine/with-wine.sh set
# up (CMake's CROSSCOMPILING_EMULATOR for the cross-built tests).
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "wine-run: no Wine prefix set up; run the Windows tests through" >&2
  echo "  tests/wine/with-wine.sh ctest --preset windows" >&2
  exit 2
fi
exec wine "$@"
