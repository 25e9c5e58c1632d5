#!/bin/sh
# Rebuilds ZORP2.2.exe, the placeholder game, from game/zorp.c for 64-bit
# Windows with Debian's mingw-w64. The result is committed, so the installer
# builds without this step; run it after changing the game:
#     payload/build-game.sh [output.exe]
# Static (no mingw DLL beside the game), stripped, and reproducible: no link
# time stamp and no build path inside, so the same source gives the same bytes.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/ZORP2.2.exe"}
cc=${CC:-x86_64-w64-mingw32-gcc-posix}

"$cc" -std=c11 -Os -Wall -Wextra -Werror \
    -ffunction-sections -fdata-sections \
    -ffile-prefix-map="$here"=. \
    -static -s -mconsole \
    -Wl,--gc-sections -Wl,--no-insert-timestamp \
    -o "$out" "$here/game/zorp.c"
