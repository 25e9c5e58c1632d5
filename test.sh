#!/usr/bin/env bash
# Builds both forms of the installer and runs every test: the core on the
# fake backend, the native installer under a pseudo-terminal (also built with
# the sanitizers, with the fuzz targets), and the Windows installer's
# resources and dialogue under Wine; and tools/lint.sh, while the Windows side
# builds.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

tools/deps.sh all
mkdir -p build
status=0

# The Windows side takes longest, so it starts first: Wine, its prefixes and
# the X displays are set up while the Windows form builds, live only as long
# as this run, and its cases run as many at a time as
# tests/wine/resources.json has slots. Its report comes first. It builds
# with twice as many jobs as there are cores, so that it gets the larger
# share of the machine while the three forms build and its cases start the
# sooner. The native forms build beside it, not after it: their suites
# mostly wait on the installer's pace, and run last they would lengthen the
# run.
windows_log=build/windows.log
tests/wine/with-wine.sh --while tools/build.sh -j "$((2 * jobs))" windows -- ctest --preset windows >"$windows_log" 2>&1 &
windows=$!

# The native form and its sanitized form build side by side with it, each
# one job at a time, so that the Windows side keeps its share; a lower
# priority would let a machine busy with work of its own starve them. Each
# suite starts as soon as its own build is done. The native cases spend most
# of their time waiting on the installer's paced output, a tenth of a core
# each, so many more run at once than there are cores. The sanitized build
# ends last and its suite is the run's tail, so that suite runs twice as
# many at once as the native one, which runs while the other builds still
# need the machine. It ends with a few seconds of each fuzz target. Their
# reports follow the Windows one.
native_log=build/native.log
sanitized_log=build/native-sanitize.log
{ tools/build.sh -j 1 native && ctest --preset native -j "$((4 * jobs))"; } >"$native_log" 2>&1 &
native=$!
{ tools/build.sh -j 1 native-sanitize && ctest --preset native-sanitize -j "$((8 * jobs))"; } >"$sanitized_log" 2>&1 &
sanitized=$!

tools/lint.sh || status=1

wait "$windows" || status=1
cat "$windows_log"
wait "$native" || status=1
cat "$native_log"
wait "$sanitized" || status=1
cat "$sanitized_log"
exit $status
