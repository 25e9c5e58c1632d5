#!/usr/bin/env bash
# The installer's linker script refuses a link that made a runtime
# pseudo-relocation, which the installer's start-up would not apply
# (installer/platform/windows_start.cpp): a program that reads a DLL's
# variable without dllimport, linked with auto-import on (as it would be if
# the installer's --disable-auto-import went), fails with the script's
# message; the same program without that read links.
#   pseudo-relocations.sh COMPILER LINKER_SCRIPT
set -uo pipefail
compiler=$1 script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%s\n' 'extern char** _environ;' 'int main(void) { return _environ != 0; }' >"$work/reads.c"
printf '%s\n' 'int main(void) { return 0; }' >"$work/plain.c"

link() { "$compiler" -mcmodel=small -O2 "$work/$1.c" -o "$work/$1.exe" "-Wl,-T,$script" 2>"$work/$1.log"; }

failed=0
if ! link plain; then
  echo "a program without pseudo-relocations did not link:" >&2
  cat "$work/plain.log" >&2
  failed=1
fi
if link reads; then
  echo "a program with a pseudo-relocation linked" >&2
  failed=1
elif ! grep -q "the link made runtime pseudo-relocations" "$work/reads.log"; then
  echo "the link failed for another reason:" >&2
  cat "$work/reads.log" >&2
  failed=1
fi
exit $failed
