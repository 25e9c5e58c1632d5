#!/usr/bin/env bash
# shellcheck disable=SC2317 # the cleanup functions run from the traps
# Runs a command with a throw-away Wine of its own:
#   tests/wine/with-wine.sh CMD [ARG...]
# A temporary folder holds a fresh Wine prefix, a home with a Desktop folder
# and the XDG folders, so that nothing reaches the real home, desktop or
# registry. An Xvfb display, a persistent wineserver and the prefix's services
# are started before CMD, with their input and output detached: a Wine service
# that a test started would keep the test runner's output pipe open and hang
# it. CMD gets the environment: WINEPREFIX, DISPLAY, HOME, XDG_*, WINEDEBUG,
# WINEDLLOVERRIDES, and ZORP_WINE_SANDBOX naming the temporary folder.
# Whatever happens, wineserver, every Wine process of the prefix and Xvfb are
# ended and the folder is removed. The exit status is CMD's, or 125 when Wine
# could not be set up.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
fi
for tool in wine wineserver wineboot wineconsole Xvfb xwd; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-wine: $tool is not installed (tools/deps.sh all installs it)" >&2
    exit 125
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zorp-wine.XXXXXX") || exit 125
xvfb_pid=
child_pid=
server_started=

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

# The pids of the processes that run with this prefix (Wine passes its
# environment on to every process it starts, services included).
prefix_processes() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
    fi
  done
}

child_gone() { ! kill -0 "$child_pid" 2>/dev/null; }

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$child_pid" ] && kill -0 "$child_pid" 2>/dev/null; then
    kill -TERM "$child_pid" 2>/dev/null
    wait_until 10 child_gone || kill -KILL "$child_pid" 2>/dev/null
  fi
  if [ -n "$server_started" ]; then
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1
    local leftovers
    leftovers=$(prefix_processes)
    if [ -n "$leftovers" ]; then
      # shellcheck disable=SC2086 # one pid a word
      kill -KILL $leftovers 2>/dev/null
    fi
  fi
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Marks the environment as this throw-away one for the tests that change it.
export ZORP_WINE_SANDBOX="$tmp"
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
export WINEPREFIX="$tmp/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset WINESERVER WINELOADER
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$WINEPREFIX"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Wine links the prefix's desktop to the folder named here ($HOME is
# expanded by whoever reads the file).
# shellcheck disable=SC2016
echo 'XDG_DESKTOP_DIR="$HOME/Desktop"' >"$XDG_CONFIG_HOME/user-dirs.dirs"

# Xvfb takes the first free display and writes its number once it listens.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" </dev/null >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! wait_until 30 test -s "$tmp/display"; then
  say "Xvfb did not start:"
  cat "$tmp/xvfb.log" >&2
  exit 125
fi
DISPLAY=":$(head -n 1 "$tmp/display")"
export DISPLAY
# The display answers once a picture of it can be taken.
display_answers() { xwd -root -silent >/dev/null 2>&1; }
if ! wait_until 30 display_answers; then
  say "the display $DISPLAY does not answer"
  exit 125
fi

# The server stays up between the tests' Wine processes; the prefix is
# created and its services started here, detached from our output.
server_started=1
if ! wineserver -p </dev/null >/dev/null 2>&1; then
  say "wineserver did not start"
  exit 125
fi
if ! timeout 300 wineboot -i </dev/null >/dev/null 2>&1; then
  say "wineboot could not initialise the prefix"
  exit 125
fi
# Waits until the prefix has finished booting.
if ! timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1; then
  say "the prefix does not run programs"
  exit 125
fi
# Saving a shortcut starts the menu builder, which mirrors it as a .desktop
# file beside it; the environment's override does not stop that process, the
# prefix's own does.
if ! timeout 120 wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d "" /f \
    </dev/null >/dev/null 2>&1; then
  say "the menu builder could not be turned off"
  exit 125
fi

# In the background so that a signal to this script reaches the traps at
# once; the explicit redirection keeps our standard input for it.
"$@" <&0 &
child_pid=$!
wait "$child_pid"
status=$?
child_pid=
exit "$status"
