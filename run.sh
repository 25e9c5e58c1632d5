#!/usr/bin/env bash
# Starts the installer in this terminal: the native build, built first if needed.
set -euo pipefail
cd "$(dirname "$0")"
log=build/run-build.log
mkdir -p build
if ! { tools/deps.sh native && cmake --preset native && cmake --build --preset native --target zorp_installer -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed; the log above is in $log" >&2
  exit 1
fi
exec build/native/ZORP2.2INS
