#!/usr/bin/env bash
# Runs a command that must end as an uncaught C++ exception ends a program of
# the Windows C runtime: the terminate handler's message on standard error,
# then abort(), whose exit status there is 3.
#   expect-abort.sh TYPE WHAT COMMAND [ARG...]
set -uo pipefail
type=$1 what=$2
shift 2

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
"$@" >/dev/null 2>"$errors"
status=$?

expected="terminate called after throwing an instance of '$type'
  what():  $what"
# Wine adds its own diagnostics (lines with a "fixme:" or "err:" channel)
# and the console's line ends.
actual=$(tr -d '\r' <"$errors" | grep -v -E '^[0-9a-f]+:(fixme|err|warn):')

failed=0
if [ "$status" -ne 3 ]; then
  echo "exit status $status where abort()'s 3 was expected" >&2
  failed=1
fi
if [ "$actual" != "$expected" ]; then
  printf 'standard error:\n%s\nwhere this was expected:\n%s\n' "$actual" "$expected" >&2
  failed=1
fi
exit $failed
