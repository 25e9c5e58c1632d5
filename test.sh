#!/usr/bin/env bash
# Builds both forms of the installer and runs every test: the core on the
# fake backend, the native installer under a pseudo-terminal (also built with
# the sanitizers, with the fuzz targets), and the Windows installer's
# resources and dialogue under Wine; and tools/lint.sh first.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

tools/deps.sh all
status=0
tools/lint.sh || status=1

tools/build.sh native
# The native cases spend most of their time waiting on the installer's paced
# output, so they run beside the Windows side, twice as many as there are
# cores; their report follows the Windows one.
native_log=build/native/ctest.log
ctest --preset native -j "$((2 * jobs))" >"$native_log" 2>&1 &
native=$!
# The same native suite again under the sanitizers, with a few seconds of
# each fuzz target, beside both; built here while the Windows form builds.
sanitized_log=build/native-sanitize.log
{ tools/build.sh native-sanitize && ctest --preset native-sanitize -j "$((2 * jobs))"; } >"$sanitized_log" 2>&1 &
sanitized=$!
# Wine, its prefixes and the X displays live only as long as this run, and
# are set up while the Windows form builds; the Wine cases run as many at a
# time as tests/wine/resources.json has slots.
tests/wine/with-wine.sh --while tools/build.sh windows -- ctest --preset windows || status=1
wait "$native" || status=1
cat "$native_log"
wait "$sanitized" || status=1
cat "$sanitized_log"
exit $status
