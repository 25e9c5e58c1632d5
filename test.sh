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
  ctest --preset native -R '<regex>'  # by name: a GoogleTest case, or a Python file
  PYTEST_ADDOPTS='-k <case>' ctest --preset native -R native.faults   # one case of a Python file
  ctest --preset native -L native     # or -L posix, -L configure
  tests/wine/with-wine.sh ctest --preset windows -R '<regex>'   # the Windows form, under Wine
  ctest --preset native -N            # every CTest test's name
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
# Each pytest file leaves its report here (tests/harness/pytest.cmake); a
# report of an earlier run must not count in this one's summary.
result_dirs=(build/windows/pytest build/native/pytest build/native-sanitize/pytest)
rm -rf "${result_dirs[@]}"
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

# How far a suite is: done once its CTest summary is in its log; else the
# CTest tests ended and the cases ended in the Python files under way (each
# file one CTest test, its pytest keeping build/<preset>/pytest/<file>.progress
# as "ended total"); else the last build step it reached.
progress() {
  local log=$1 results=$2 line ended=0 total=0 file counts
  line=$(grep -aE 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1) && { echo "done"; return; }
  if line=$(grep -aoE '^ *[0-9]+/[0-9]+ Test' "$log" | tail -n 1) || compgen -G "$results/*.progress" >/dev/null; then
    for file in "$results"/*.progress; do
      [ -e "$file" ] || continue
      read -ra counts <"$file" || continue
      ended=$((ended + ${counts[0]:-0}))
      total=$((total + ${counts[1]:-0}))
    done
    line=${line//[^0-9\/]/}
    echo "tests ${line:-0/?} ended, python cases $ended/$total"
    return
  fi
  line=$(grep -aoE '^\[ *[0-9]+%\]' "$log" | tail -n 1) && { echo "building ${line//[^0-9%]/}"; return; }
  if grep -aq '^with-wine:' "$log" 2>/dev/null; then echo "setting up Wine"; else echo "starting"; fi
}

# A line now and then while anything runs, so that a long run is never
# silent for long.
names=(windows native sanitized)
logs=("$windows_log" "$native_log" "$sanitized_log")
results=("${result_dirs[@]}")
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
    for i in 0 1 2; do line+=" ${names[$i]} $(progress "${logs[$i]}" "${results[$i]}");"; done
    echo "${line%;}"
  fi
  sleep 1
done

status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$lint" = 0 ] || status=1

# What each suite did: CTest's own summary, in which each Python file is one
# test, with those files' cases counted from their reports instead
# (build/<preset>/pytest/<file>.xml, pytest's JUnit XML). A file that ended
# without its report counts as one failure. A log without a CTest summary
# ended before its tests ran (a build or Wine's set-up failed), and its end is
# shown.
pytest_counts() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
import xml.etree.ElementTree as ElementTree
passed = failed = skipped = 0
names = []
for path in sys.argv[1:]:
    for suite in ElementTree.parse(path).getroot().iter("testsuite"):
        bad = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
        passed += int(suite.get("tests", 0)) - bad - int(suite.get("skipped", 0))
        failed += bad
        skipped += int(suite.get("skipped", 0))
        names += [case.get("classname") + "::" + case.get("name") for case in suite.iter("testcase")
                  if case.find("failure") is not None or case.find("error") is not None]
print(passed, failed, skipped)
for name in names:
    print(name)
PY
}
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
  failed_tests=$(sed -n '/^The following tests FAILED:/,/^$/p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p')
  skipped_tests=$(sed -n '/^The following tests did not run:/,/^$/p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(Skipped\).*/\1/p')
  skipped=$(grep -c . <<<"$skipped_tests" || true)
  reports=()
  for report in "${results[$i]}"/*.xml; do
    [ -e "$report" ] || continue
    reports+=("$report")
    name=$(basename "$report" .xml)
    all=$((all - 1))
    if grep -qxF "$name" <<<"$failed_tests"; then failed=$((failed - 1)); fi
    if grep -qxF "$name" <<<"$skipped_tests"; then skipped=$((skipped - 1)); fi
  done
  failed_cases=
  if [ ${#reports[@]} -gt 0 ]; then
    report_counts=$(pytest_counts "${reports[@]}")
    read -r cases_passed cases_failed cases_skipped <<<"$(head -n 1 <<<"$report_counts")"
    failed_cases=$(sed 1d <<<"$report_counts")
    all=$((all + cases_passed + cases_failed + cases_skipped))
    failed=$((failed + cases_failed))
    skipped=$((skipped + cases_skipped))
  fi
  passed=$((all - failed - skipped))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  echo "  ${names[$i]}: $passed passed, $failed failed, $skipped skipped ($log)"
  sed -n '/^The following tests FAILED:/,/^$/p' "$log" | sed '1d; /^$/d; s/^/    /'
  if [ -n "$failed_cases" ]; then printf "%s\n" "$failed_cases" | sed "s/^/    /"; fi
done
if [ "$lint" = 0 ]; then
  echo "  lint: clean ($lint_log)"
else
  echo "  lint: problems found ($lint_log):"
  sed 's/^/    /' "$lint_log"
fi
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit $status
