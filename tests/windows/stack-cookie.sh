#!/usr/bin/env bash
# Runs the stack-cookie program (stack_cookie.cpp) under Wine and checks one
# case:
#   stack-cookie.sh fits|one_over|far_over WINE_RUN PROGRAM
#       writes 16, 17 or 64 bytes into its 16-byte buffer: 16 runs on, the
#       others end with STATUS_STACK_BUFFER_OVERRUN (0xC0000409) and print
#       nothing after the overflow
#   stack-cookie.sh seeded WINE_RUN PROGRAM
#       the cookie of five runs: none the file's value, all with their top
#       16 bits zero, and not all the same (two runs started right after
#       each other on a loaded machine have been seen to get the same one
#       under Wine 8)
# The process's status is read through Wine's cmd, which shows all 32 bits
# of it (as a signed number); Wine's own exit status keeps the low 8.
set -uo pipefail
case_name=$1 wine_run=$2 program=$3
windows_program="Z:${program//\//\\}"

# The lines a command printed, without Wine's diagnostics and line ends.
output() {
  "$wine_run" cmd /v:on /c "$windows_program $* & echo status=!errorlevel!" 2>/dev/null |
    tr -d '\r' | grep -v -E '^[0-9a-f]+:(fixme|err|warn):'
}

overrun="status=$((0xC0000409 - (1 << 32)))"
case $case_name in
  fits) actual=$(output overflow 16) expected=$'before\nstill running 0\nstatus=0' ;;
  one_over) actual=$(output overflow 17) expected=$'before\n'"$overrun" ;;
  far_over) actual=$(output overflow 64) expected=$'before\n'"$overrun" ;;
  seeded)
    cookies=()
    for _ in 1 2 3 4 5; do
      cookie=$(output cookie | head -n 1)
      if ! [[ $cookie =~ ^0000[0-9a-f]{12}$ ]] || [ "$cookie" = 00002b992ddfa232 ]; then
        echo "cookie $cookie: not one the loader seeded (48 bits, not the file's 00002b992ddfa232)" >&2
        exit 1
      fi
      cookies+=("$cookie")
    done
    if [ "$(printf '%s\n' "${cookies[@]}" | sort -u | wc -l)" -eq 1 ]; then
      echo "five runs, each with the cookie ${cookies[0]}" >&2
      exit 1
    fi
    exit 0 ;;
  *) echo "usage: $0 fits|one_over|far_over|seeded WINE_RUN PROGRAM" >&2; exit 2 ;;
esac
if [ "$actual" != "$expected" ]; then
  printf 'output:\n%s\nwhere this was expected:\n%s\n' "$actual" "$expected" >&2
  exit 1
fi
