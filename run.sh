#!/usr/bin/env bash
# Starts the installer in this terminal, in the current folder: the native
# stand-in, built first when it is missing or a file it is built from has
# changed since its last build.
#
# It has a build folder of its own, build/run, without the tests, so that its
# first configuration is short and needs neither GoogleTest nor pytest. The
# standard output is the installer's alone: how far the build is goes to
# standard error, and the build's own output to build/run-build.log, shown
# whole when the build fails.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")"
build=build/run
installer=$PWD/$build/ZORP2.2INS
log=build/run-build.log
# Touched before each build that succeeds, so that a file changed while it
# ran counts as changed the next time.
stamp=$build/built-at

# What the installer is built from, by the times make itself goes by. A
# folder counts too: deleting or renaming a file in it changes the folder's
# time. The payload files are the ones the build folder names (they may be
# outside the tree); the package database changes when the compiler or the
# libraries do.
changed_since_last_build() {
  local inputs=(CMakeLists.txt CMakePresets.json cmake installer payload run.sh "$build/CMakeCache.txt")
  local payload newer
  while IFS= read -r payload; do
    inputs+=("$payload")
  done < <(sed -n 's/^ZORP_\(APP\|ICON\)_PAYLOAD:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
  if [ -e /var/lib/dpkg/status ]; then inputs+=(/var/lib/dpkg/status); fi
  # An input that cannot be looked at (a payload file gone) counts as changed.
  newer=$(find "${inputs[@]}" -newer "$stamp" -print -quit 2>/dev/null) || return 0
  [ -n "$newer" ]
}

if [ -x "$installer" ] && [ -f "$stamp" ] && ! changed_since_last_build; then
  cd "$here"
  exec "$installer"
fi

say() { echo "run.sh: $*" >&2; }

# CMake's lines say how far the build is ("[ 42%] Building ..."); the
# terminal gets that, in one line rewritten in place, and the log the rest.
progress() {
  local line percent=
  if [ -t 2 ]; then printf 'run.sh: building the installer in %s' "$build" >&2; fi
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if ! [[ $line =~ ^\[\ *([0-9]+)%\] ]] || [ "${BASH_REMATCH[1]}" = "$percent" ]; then continue; fi
    percent=${BASH_REMATCH[1]}
    if [ -t 2 ]; then
      printf '\r\033[Krun.sh: building the installer in %s: %s%%' "$build" "$percent" >&2
    else
      say "building the installer in $build: $percent%"
    fi
  done
  if [ -t 2 ]; then printf '\n' >&2; fi
}

failed() {
  cat "$log" >&2
  say "$1 failed; the log above is in $log"
  exit 1
}

tools/deps.sh run >&2
mkdir -p "$build"
: >"$log"
if [ ! -f "$build/Makefile" ]; then
  say "configuring the build in $build"
  cmake --preset native -B "$build" -DZORP_BUILD_TESTS=OFF >>"$log" 2>&1 || failed "the configuration"
fi
touch "$stamp.next"
cmake --build "$build" --target zorp_installer -j "$(nproc)" 2>&1 | progress || failed "the build"
mv -f "$stamp.next" "$stamp"
cd "$here"
exec "$installer"
