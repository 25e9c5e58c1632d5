#!/usr/bin/env bash
# shellcheck disable=SC2317 # the cleanup functions run from the traps
# Runs a command with throw-away Wines of its own:
#   tests/wine/with-wine.sh [--while CMD0 [ARG...] --] CMD [ARG...]
# A temporary folder holds as many slots as resources.json lists, so that as
# many Wine cases can run at once (CTest gives each case one). Each slot has
# a Wine prefix of its own (a copy of one made from nothing for the run), an
# Xvfb display, a home with a Desktop folder and the XDG folders, so that
# nothing reaches the real home, desktop or registry,
# and a persistent wineserver with the prefix's services started before CMD,
# their input and output detached: a Wine service that a test started would
# keep the test runner's output pipe open and hang it. A slot's variables
# (WINEPREFIX, DISPLAY, HOME, XDG_*) are in slot<N>/env of the folder. CMD
# gets slot 0's in its environment, with WINEDEBUG, WINEDLLOVERRIDES, and
# ZORP_WINE_SANDBOX naming the temporary folder.
# Whatever happens, each wineserver, every Wine process of the prefixes and
# the displays are ended and the folder is removed, with TMPDIR, which points
# into it. The exit status is CMD's,
# or 125 when Wine could not be set up.
# With --while, CMD0 runs while the slots are set up (a build, say, which
# leaves most of the set-up's waiting to fill); CMD starts once both are done,
# and not at all if CMD0 fails: the exit status is then CMD0's.
set -uo pipefail

usage() {
  echo "usage: $0 [--while CMD0 [ARG...] --] CMD [ARG...]" >&2
  exit 2
}

slots=$(grep -c '"id"' "$(dirname "$0")/resources.json") || exit 125

meanwhile=()
if [ "${1-}" = --while ]; then
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    meanwhile+=("$1")
    shift
  done
  if [ $# -eq 0 ] || [ ${#meanwhile[@]} -eq 0 ]; then usage; fi
  shift
fi
[ $# -gt 0 ] || usage
for tool in wine wineserver wineboot wineconsole Xvfb xwd; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-wine: $tool is not installed (tools/deps.sh all installs it)" >&2
    exit 125
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zorp-wine.XXXXXX") || exit 125
child_pid=

say() { echo "with-wine: $*" >&2; }

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local limit=$1 start=$SECONDS
  shift
  until "$@"; do
    [ $((SECONDS - start)) -ge "$limit" ] && return 1
    sleep 0.1
  done
}

# The pids of the processes that run with the prefix $1 (Wine passes its
# environment on to every process it starts, services included).
prefix_processes() {
  local environ pid
  grep -lzsxF "WINEPREFIX=$1" /proc/[0-9]*/environ | while IFS= read -r environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || echo "$pid"
  done
}

child_gone() { ! kill -0 "$child_pid" 2>/dev/null; }

# Ends the server of $WINEPREFIX and every process it serves.
end_server() {
  timeout 30 wineserver -k </dev/null >/dev/null 2>&1
  timeout 30 wineserver -w </dev/null >/dev/null 2>&1
}

# Ends the Wine and the display of the slot folder $1, whatever of them started.
end_slot() {
  local dir=$1 leftovers
  if [ -d "$dir/prefix" ]; then
    WINEPREFIX="$dir/prefix" end_server
    leftovers=$(prefix_processes "$dir/prefix")
    if [ -n "$leftovers" ]; then
      # shellcheck disable=SC2086 # one pid a word
      kill -KILL $leftovers 2>/dev/null
    fi
  fi
  if [ -s "$dir/xvfb.pid" ]; then
    kill -TERM "$(cat "$dir/xvfb.pid")" 2>/dev/null
  fi
}

cleanup() {
  local status=$? dir
  trap - EXIT INT TERM HUP
  if [ -n "$child_pid" ] && kill -0 "$child_pid" 2>/dev/null; then
    kill -TERM "$child_pid" 2>/dev/null
    wait_until 10 child_gone || kill -KILL "$child_pid" 2>/dev/null
  fi
  # Set-ups still under way are ended first, so they start nothing more.
  for pid in $(jobs -p); do
    kill -TERM "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  for dir in "$tmp"/template "$tmp"/slot*; do
    [ -d "$dir" ] && end_slot "$dir" &
  done
  wait
  # A case ended while it held a file immutable leaves it so.
  rm -rf "$tmp" 2>/dev/null || { chattr -R -i "$tmp" 2>/dev/null; rm -rf "$tmp"; }
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The display answers once a picture of it can be taken.
display_answers() { xwd -root -silent >/dev/null 2>&1; }

# Gives the folder $1 a home with a Desktop folder, the XDG folders and an
# Xvfb display, and exports their variables and its WINEPREFIX.
make_home_and_display() {
  local dir=$1
  export HOME="$dir/home"
  export XDG_CONFIG_HOME="$dir/config"
  export XDG_DATA_HOME="$dir/data"
  export XDG_CACHE_HOME="$dir/cache"
  export XDG_RUNTIME_DIR="$dir/runtime"
  export WINEPREFIX="$dir/prefix"
  mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" || return 1
  mkdir -m 700 "$XDG_RUNTIME_DIR" || return 1
  # Wine links the prefix's desktop to the folder named here ($HOME is
  # expanded by whoever reads the file).
  # shellcheck disable=SC2016
  echo 'XDG_DESKTOP_DIR="$HOME/Desktop"' >"$XDG_CONFIG_HOME/user-dirs.dirs"

  # Xvfb takes the first free display and writes its number once it listens.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  if ! wait_until 30 test -s "$dir/display"; then
    say "Xvfb did not start in $dir:"
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(head -n 1 "$dir/display")"
  export DISPLAY
  if ! wait_until 30 display_answers; then
    say "the display $DISPLAY of $dir does not answer"
    return 1
  fi
}

# Makes a prefix from nothing, with the menu builder off, and waits until
# its server has ended, which writes the registry out. What Wine says goes
# to the log $1.
boot_prefix() {
  local log=$1
  if ! timeout 300 wineboot -i </dev/null >>"$log" 2>&1; then
    say "wineboot could not initialise the prefix"
    return 1
  fi
  # Waits until the prefix has finished booting.
  if ! timeout 120 wine cmd /c exit </dev/null >>"$log" 2>&1; then
    say "the new prefix does not run programs"
    return 1
  fi
  # Saving a shortcut starts the menu builder, which mirrors it as a .desktop
  # file beside it; the environment's override does not stop that process, the
  # prefix's own does.
  if ! timeout 120 wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d "" /f \
      </dev/null >>"$log" 2>&1; then
    say "the menu builder could not be turned off"
    return 1
  fi
  if ! timeout 120 wineserver -w </dev/null >>"$log" 2>&1; then
    say "the new prefix's server did not end"
    return 1
  fi
}

# Makes the prefix every slot starts as a copy of, in the folder
# $tmp/template, and says so with the file $tmp/template/made (or failed).
# Booting a prefix takes some ten CPU-seconds; copying one, a fraction of one.
make_template() {
  local dir="$tmp/template" attempt
  mkdir "$dir" || return 1
  if ! make_home_and_display "$dir"; then
    touch "$dir/failed"
    return 1
  fi
  # Under load wineboot now and then fails on a fresh prefix; a failed
  # prefix is thrown away and made again from nothing.
  for attempt in 1 2 3; do
    mkdir -p "$WINEPREFIX" && boot_prefix "$dir/wine-setup.log" && break
    end_server
    rm -rf "$WINEPREFIX"
    if [ "$attempt" -eq 3 ]; then
      tail -n 20 "$dir/wine-setup.log" >&2
      touch "$dir/failed"
      return 1
    fi
    say "setting up the prefix again"
  done
  kill -TERM "$(cat "$dir/xvfb.pid")" 2>/dev/null && rm "$dir/xvfb.pid"
  touch "$dir/made"
}

template_done() { [ -e "$tmp/template/made" ] || [ -e "$tmp/template/failed" ]; }

# Copies the template's prefix to $WINEPREFIX for the home $HOME. Wine's
# program files (most of a prefix's 700 MB) are hard-linked, as Wine only
# reads them; everything else (the registry, the settings, the profile) is
# copied, and the profile's links into the template's home are made to point
# into this home.
clone_template() {
  local from="$tmp/template/prefix" from_home="$tmp/template/home" link target
  cp -a --link "$from" "$WINEPREFIX" || return 1
  (cd "$from" && find . -type f ! \( -path './drive_c/windows/*' \
      \( -name '*.dll' -o -name '*.exe' -o -name '*.sys' -o -name '*.drv' -o -name '*.nls' \) \) -print0 |
    xargs -0 -r cp -p --parents --remove-destination -t "$WINEPREFIX") || return 1
  find "$WINEPREFIX/drive_c/users" -type l -print0 | while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    case $target in
      "$from_home" | "$from_home"/*) ln -sfn "$HOME${target#"$from_home"}" "$link" || return 1 ;;
    esac
  done
}

# Sets up slot $1 in its folder and writes its variables to its env file;
# runs in a subshell of its own, so its exports stay there. Its prefix runs
# with a persistent server: the server stays up between the tests' Wine
# processes, all detached from our output.
prepare_slot() {
  local dir="$tmp/slot$1" log="$tmp/slot$1/wine-setup.log" attempt
  mkdir "$dir" && make_home_and_display "$dir" || return 1
  wait_until 900 template_done
  if [ ! -e "$tmp/template/made" ] || ! clone_template; then
    say "slot $1 has no prefix"
    return 1
  fi
  # Under load Wine now and then cannot start a program; the services are
  # started again.
  for attempt in 1 2 3; do
    wineserver -p </dev/null >>"$log" 2>&1 &&
      timeout 120 wine cmd /c exit </dev/null >>"$log" 2>&1 && break
    if [ "$attempt" -eq 3 ]; then
      say "the prefix of slot $1 does not run programs"
      tail -n 20 "$log" >&2
      return 1
    fi
    end_server
  done
  local name
  for name in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR WINEPREFIX DISPLAY; do
    echo "$name=${!name}"
  done >"$dir/env"
}

# Marks the environment as this throw-away one for the tests that change it.
export ZORP_WINE_SANDBOX="$tmp"
export WINEARCH=win64
# Debian's Wine makes a folder for its servers' sockets in TMPDIR (and names
# it in the prefix's file wineserver): in here it goes when the run ends.
export TMPDIR="$tmp/tmp"
mkdir "$TMPDIR" || exit 125
export WINEDEBUG=-all
# The HID and USB bus drivers poll for devices all the time, some 2% of a
# core for each prefix; no case needs a device.
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d;winebus.sys,wineusb.sys,winehid.sys=d"
unset WINESERVER WINELOADER

# The slots are set up side by side, and beside them CMD0.
set_ups=()
make_template &
set_ups+=($!)
for ((slot = 0; slot < slots; slot++)); do
  prepare_slot "$slot" &
  set_ups+=($!)
done
if [ ${#meanwhile[@]} -gt 0 ]; then
  "${meanwhile[@]}" <&0 &
  child_pid=$!
fi
ready=1
for pid in "${set_ups[@]}"; do
  wait "$pid" || ready=
done
if [ -n "$child_pid" ]; then
  wait "$child_pid"
  status=$?
  child_pid=
  [ "$status" -eq 0 ] || exit "$status"
fi
[ -n "$ready" ] || exit 125

while IFS= read -r variable; do
  export "${variable?}"
done <"$tmp/slot0/env"

# In the background so that a signal to this script reaches the traps at
# once; the explicit redirection keeps our standard input for it.
"$@" <&0 &
child_pid=$!
wait "$child_pid"
status=$?
child_pid=
exit "$status"
