#!/usr/bin/env bash
# Runs a Windows test program under the Wine that tests/wine/with-wine.sh set
# up (CMake's CROSSCOMPILING_EMULATOR for the cross-built tests): in the slot
# CTest gave the test (CTEST_RESOURCE_GROUP_0_WINE = "id:N,slots:1"), else in
# the one of the environment.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ] || [ -z "${ZORP_WINE_SANDBOX:-}" ]; then
  echo "wine-run: no Wine prefix set up; run the Windows tests through" >&2
  echo "  tests/wine/with-wine.sh ctest --preset windows" >&2
  exit 2
fi
if [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ]; then
  slot=${CTEST_RESOURCE_GROUP_0_WINE#id:}
  slot=${slot%%,*}
  while IFS= read -r variable; do
    export "${variable?}"
  done <"$ZORP_WINE_SANDBOX/slot$slot/env"
fi
exec wine "$@"
