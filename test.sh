#!/usr/bin/env bash
# Builds both forms of the installer and runs every test: the core on the
# fake backend, the native installer under a pseudo-terminal (also built with
# the sanitizers, with the fuzz targets), and the Windows installer's
# resources and dialogue under Wine; and tools/lint.sh, while the Windows side
# builds. ./test.sh --help says how to run a part.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'TXT'
usage: ./test.sh

Builds the installer's two forms (build/windows, build/native, and
build/native-sanitize with the sanitizers and the fuzz targets), runs every
test of each through CTest, and tools/lint.sh. As root it first installs the
Debian packages it needs (tools/deps.sh all). While it runs it prints a line
now and then of how far each suite is; at the end, what passed, failed and
was skipped in each, and where the full logs are:
  build/windows.log  build/native.log  build/native-sanitize.log  build/lint.log

It takes no arguments. To run a part, build its form once, then ask CTest:
  tools/build.sh -j 8 native          # or windows, native-sanitize
  ctest --preset native -R '<regex>'  # one case or a few, by name
  ctest --preset native -L fault      # or -L posix, -L native, -L harness, -L configure
  tests/wine/with-wine.sh ctest --preset windows -R '<regex>'   # the Windows form, under Wine
  ctest --preset native -N            # the names of every case
docs/testing.md tells more.
TXT
}

case "${1-}" in
  "") ;;
  -h | --help) usage; exit 0 ;;
  *) echo "test.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
esac

jobs=$(nproc)
tools/deps.sh all
mkdir -p build

# The Windows side takes longest, so it starts first: Wine, its prefixes and
# the X displays are set up while the Windows form builds, live only as long
# as this run, and its cases run as many at a time as
# tests/wine/resources.json has slots. It builds with twice as many jobs as
# there are cores, so that it gets the larger share of the machine while the
# three forms build and its cases start the sooner. The native forms build
# beside it, not after it: their suites mostly wait on the installer's pace,
# and run last they would lengthen the run.
windows_log=build/windows.log
native_log=build/native.log
sanitized_log=build/native-sanitize.log
lint_log=build/lint.log
tests/wine/with-wine.sh --while tools/build.sh -j "$((2 * jobs))" windows -- ctest --preset windows >"$windows_log" 2>&1 &
windows=$!

# The native form and its sanitized form build side by side with it, each
# one job at a time, so that the Windows side keeps its share; a lower
# priority would let a machine busy with work of its own starve them. Each
# suite starts as soon as its own build is done. The native cases spend most
# of their time waiting on the installer's paced output, a tenth of a core
# each, so many more run at once than there are cores. The sanitized cases
# are slower still, so that suite runs twice as many at once as the native
# one. It ends with a few seconds of each fuzz target.
{ tools/build.sh -j 1 native && ctest --preset native -j "$((4 * jobs))"; } >"$native_log" 2>&1 &
native=$!
{ tools/build.sh -j 1 native-sanitize && ctest --preset native-sanitize -j "$((8 * jobs))"; } >"$sanitized_log" 2>&1 &
sanitized=$!

lint=0
tools/lint.sh >"$lint_log" 2>&1 || lint=1

# How far a suite's log is: its CTest summary once there, else the last case
# or build step it reached.
progress() {
  local log=$1 line
  line=$(grep -aE 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1) && { echo "done"; return; }
  line=$(grep -aoE '^ *[0-9]+/[0-9]+ Test' "$log" | tail -n 1) && { echo "case ${line//[^0-9\/]/}"; return; }
  line=$(grep -aoE '^\[ *[0-9]+%\]' "$log" | tail -n 1) && { echo "building ${line//[^0-9%]/}"; return; }
  if grep -aq '^with-wine:' "$log" 2>/dev/null; then echo "setting up Wine"; else echo "starting"; fi
}

# A line now and then while anything runs, so that a long run is never
# silent for long.
names=(windows native sanitized)
logs=("$windows_log" "$native_log" "$sanitized_log")
pids=("$windows" "$native" "$sanitized")
started=$SECONDS
last=$SECONDS
while :; do
  running=0
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
  [ "$running" = 1 ] || break
  if [ $((SECONDS - last)) -ge 30 ]; then
    last=$SECONDS
    line="test.sh: $((SECONDS - started)) s:"
    for i in 0 1 2; do line+=" ${names[$i]} $(progress "${logs[$i]}");"; done
    echo "${line%;}"
  fi
  sleep 1
done

status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$lint" = 0 ] || status=1

# What each suite did, from CTest's own summary; a log without one ended
# before its tests ran (a build or Wine's set-up failed), and its end is shown.
total_passed=0
total_failed=0
total_skipped=0
echo
echo "test.sh: summary ($((SECONDS - started)) s)"
for i in 0 1 2; do
  log=${logs[$i]}
  summary=$(grep -aE 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    echo "  ${names[$i]}: no tests ran; the end of $log:"
    tail -n 40 "$log" | sed 's/^/    /'
    status=1
    continue
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  all=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  skipped=$(sed -n '/^The following tests did not run:/,/^$/p' "$log" | grep -c '(Skipped)' || true)
  passed=$((all - failed - skipped))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  echo "  ${names[$i]}: $passed passed, $failed failed, $skipped skipped ($log)"
  sed -n '/^The following tests FAILED:/,/^$/p' "$log" | sed '1d; /^$/d; s/^/    /'
done
if [ "$lint" = 0 ]; then
  echo "  lint: clean ($lint_log)"
else
  echo "  lint: problems found ($lint_log):"
  sed 's/^/    /' "$lint_log"
fi
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit $status
